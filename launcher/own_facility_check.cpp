/*
 * Searches the objects loaded in this process for the ELF note that marks a copy of the log
 * facility. dl_iterate_phdr hands each object to `inspect`, which walks its PT_NOTE segments in
 * memory; the first match stores the object's name in the shared Search and ends the iteration.
 * Only objects already loaded are seen, so the call belongs after dlopen.
 */
#include "own_facility_check.h"

#if defined(__ELF__)

#include "facility_note.h"

#include <link.h>

#include <cstring>

namespace {

using Vostrel::Log::detail::FacilityNoteOwner;
using Vostrel::Log::detail::FacilityNoteType;

// Rounds up to a multiple: with alignment 4, 17 becomes 20 and 20 stays. Alignment must not be
// zero.
std::size_t alignedUp(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

bool isFacilityNote(const ElfW(Nhdr) & header, const unsigned char* owner) {
    return header.n_type == FacilityNoteType && header.n_namesz == sizeof FacilityNoteOwner &&
           std::memcmp(owner, FacilityNoteOwner, sizeof FacilityNoteOwner) == 0;
}

// Walks the notes of one PT_NOTE segment, laid out as the loader reads them:
// the owner follows the header, the description and the next note start at
// the segment's alignment.
bool segmentHoldsFacilityNote(const unsigned char* notes, std::size_t size, std::size_t alignment) {
    if (alignment < 4) alignment = 4;
    std::size_t offset = 0;
    // `offset` never passes `size`, so this unsigned subtraction cannot wrap.
    while (size - offset >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + offset, sizeof header);
        const std::size_t ownerAt = offset + sizeof header;
        // With alignment 4, a note at offset 0 with a 5-byte owner and a 4-byte description has
        // its description at 20 and its successor at 24.
        const std::size_t descriptionAt = alignedUp(ownerAt + header.n_namesz, alignment);
        const std::size_t next = alignedUp(descriptionAt + header.n_descsz, alignment);
        if (next > size) return false;
        if (isFacilityNote(header, notes + ownerAt)) return true;
        offset = next;
    }
    return false;
}

bool holdsFacilityNote(const dl_phdr_info& object) {
    for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object.dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) continue;
        // p_vaddr is relative to the object's load address, so the two are added.
        const auto* notes =
            reinterpret_cast<const unsigned char*>(object.dlpi_addr + segment.p_vaddr);
        if (segmentHoldsFacilityNote(notes, segment.p_memsz, segment.p_align)) return true;
    }
    return false;
}

struct Search {
    bool pastExecutable = false;
    std::optional<std::string> found;
};

int inspect(dl_phdr_info* object, std::size_t, void* data) {
    Search& search = *static_cast<Search*>(data);
    // The first object visited is the executable, whose facility is the one.
    if (!search.pastExecutable) {
        search.pastExecutable = true;
        return 0;
    }
    if (!holdsFacilityNote(*object)) return 0;
    search.found = object->dlpi_name;
    // A nonzero result stops dl_iterate_phdr.
    return 1;
}

} // namespace

std::optional<std::string> objectWithOwnFacility() {
    Search search;
    dl_iterate_phdr(inspect, &search);
    return search.found;
}

#else

std::optional<std::string> objectWithOwnFacility() {
    return std::nullopt;
}

#endif
