// Read with libelf and libdw's build-id helper; the file is closed again at
// once, since most files looked at are not the ones kept.
#include "elf_file.h"

#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <cstring>

namespace vostrel_symbolize {
namespace {

std::string hexOf(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

// A .debug_info section with contents: a stripped file or a file's
// --only-keep-debug twin keeps the headers of the sections it dropped.
bool carriesDebugInfo(Elf* elf) {
    std::size_t namesIndex = 0;
    if (elf_getshdrstrndx(elf, &namesIndex) != 0) return false;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section;
         section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (!gelf_getshdr(section, &header)) continue;
        const char* name = elf_strptr(elf, namesIndex, header.sh_name);
        if (name && std::strcmp(name, ".debug_info") == 0 && header.sh_type != SHT_NOBITS &&
            header.sh_size > 0)
            return true;
    }
    return false;
}

} // namespace

ElfFacts readElfFacts(const std::string& path) {
    ElfFacts facts;
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return facts;
    elf_version(EV_CURRENT);
    if (Elf* elf = elf_begin(descriptor, ELF_C_READ_MMAP, nullptr)) {
        if (elf_kind(elf) == ELF_K_ELF) {
            facts.readable = true;
            const void* id = nullptr;
            const ssize_t size = dwelf_elf_gnu_build_id(elf, &id);
            if (size > 0) facts.buildId = hexOf(static_cast<const unsigned char*>(id), size);
            facts.hasDebugInfo = carriesDebugInfo(elf);
        }
        elf_end(elf);
    }
    close(descriptor);
    return facts;
}

} // namespace vostrel_symbolize
