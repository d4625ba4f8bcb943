// The ELF note that marks an object holding a copy of the facility. ravo looks
// for it in what it loads: a main library that carries a facility of its own
// would keep a level, an output and channels apart from ravo's, so ravo
// refuses it instead.
#ifndef VOSTREL_LOG_FACILITY_NOTE_H
#define VOSTREL_LOG_FACILITY_NOTE_H

#include <cstddef>
#include <cstdint>

namespace Vostrel::Log::detail {

// The note's owner, NUL included: 8 bytes, so the name needs no padding.
inline constexpr char FacilityNoteOwner[] = "Vostrel";
// The owner's only note type: "this object holds a channel registry".
inline constexpr std::uint32_t FacilityNoteType = 1;

// An ELF note as it lies in the file: its header, then the owner; no
// description.
struct FacilityNote {
    std::uint32_t ownerSize;
    std::uint32_t descriptionSize;
    std::uint32_t type;
    char owner[sizeof FacilityNoteOwner];
};

constexpr FacilityNote facilityNote() {
    FacilityNote note{sizeof FacilityNoteOwner, 0, FacilityNoteType, {}};
    for (std::size_t i = 0; i < sizeof FacilityNoteOwner; ++i)
        note.owner[i] = FacilityNoteOwner[i];
    return note;
}

} // namespace Vostrel::Log::detail

#endif
