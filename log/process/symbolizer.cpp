// Symbols for a crash's backtrace, with system calls into buffers on the
// stack: dladdr would take the loader's lock, which the crashed thread or
// another may hold, and the stdio and ELF libraries allocate. Names are
// demangled by libiberty's demangler (the one behind __cxa_demangle and
// c++filt) through its callback form, which keeps its work on the stack and
// allocates nothing.
#include "process/symbolizer.h"

#include "platform/platform.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// string.h declares basename already, which libiberty.h would redeclare.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

namespace Vostrel::Log::detail {
namespace {

constexpr std::size_t MangledNameRoom = 512;
// A mangled name of 210 characters takes the demangler some 27 KiB of stack
// (38 KiB with the lookup around it); a longer one is given mangled.
constexpr std::size_t MostDemangledName = 224;

// `room` counts the terminator and must be at least 1, or room - 1 wraps round. With room 8, ten
// bytes are cut to seven and the terminator.
void copyCut(char* to, std::size_t room, const char* from, std::size_t size) {
    if (size > room - 1) size = room - 1;
    std::memcpy(to, from, size);
    to[size] = '\0';
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

template <class Record>
bool readAt(int descriptor, Record& record, std::uint64_t offset) {
    ssize_t got;
    do
        got = pread(descriptor, &record, sizeof record, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof record);
}

// The class has to match because headers and symbols are read straight into ElfW structures, whose
// layout depends on the pointer size.
bool isElfOfThisProcess(const ElfW(Ehdr) & header) {
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32);
}

// The module's own address for a file offset: by the loaded segment that
// maps that part of the file.
bool moduleAddressAt(int file, const ElfW(Ehdr) & header, std::uintptr_t fileOffset,
                     std::uintptr_t& address) {
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        if (!readAt(file, segment, header.e_phoff + std::uint64_t{i} * header.e_phentsize))
            return false;
        // The lower bound is tested first so that the subtraction cannot wrap. The limit is
        // p_filesz, not p_memsz, since the zero-filled tail of a segment has no bytes in the file.
        if (segment.p_type != PT_LOAD || fileOffset < segment.p_offset ||
            fileOffset - segment.p_offset >= segment.p_filesz)
            continue;
        // With p_offset 0x1000 and p_vaddr 0x2000, file offset 0x1234 becomes 0x2234.
        address = segment.p_vaddr + (fileOffset - segment.p_offset);
        return true;
    }
    return false;
}

// .symtab, which a stripped file lacks, else .dynsym; with its names.
bool findSymbolTable(int file, const ElfW(Ehdr) & header, ElfW(Shdr) & symbols,
                     ElfW(Shdr) & names) {
    bool found = false;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        ElfW(Shdr) section;
        if (!readAt(file, section, header.e_shoff + std::uint64_t{i} * header.e_shentsize))
            return false;
        // A .dynsym is held in reserve while the search goes on, since a .symtab may come later
        // and replace it; a .symtab ends the search.
        if (section.sh_type == SHT_SYMTAB || (section.sh_type == SHT_DYNSYM && !found)) {
            symbols = section;
            found = true;
            if (section.sh_type == SHT_SYMTAB) break;
        }
    }
    if (!found || symbols.sh_entsize != sizeof(ElfW(Sym))) return false;
    return readAt(file, names,
                  header.e_shoff + std::uint64_t{symbols.sh_link} * header.e_shentsize);
}

bool isFunctionHolding(const ElfW(Sym) & symbol, std::uintptr_t address) {
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    // An undefined symbol is an import, with no code in this file. A symbol of size 0 matches no
    // address, since no unsigned difference is below 0.
    return (type == STT_FUNC || type == STT_GNU_IFUNC) && symbol.st_shndx != SHN_UNDEF &&
           address >= symbol.st_value && address - symbol.st_value < symbol.st_size;
}

// The function symbol that holds `address`, read some at a time.
bool findFunction(int file, const ElfW(Shdr) & symbols, std::uintptr_t address,
                  ElfW(Sym) & function) {
    ElfW(Sym) chunk[128];
    const std::uint64_t count = symbols.sh_size / sizeof(ElfW(Sym));
    for (std::uint64_t first = 0; first < count; first += sizeof chunk / sizeof chunk[0]) {
        const std::uint64_t offset = symbols.sh_offset + first * sizeof(ElfW(Sym));
        const ssize_t got = pread(file, chunk, sizeof chunk, static_cast<off_t>(offset));
        if (got <= 0) return false;
        const std::size_t held = static_cast<std::size_t>(got) / sizeof(ElfW(Sym));
        for (std::size_t i = 0; i < held; ++i)
            if (isFunctionHolding(chunk[i], address)) {
                function = chunk[i];
                return true;
            }
    }
    return false;
}

void readName(int file, const ElfW(Shdr) & names, const ElfW(Sym) & symbol, char* name,
              std::size_t room) {
    name[0] = '\0';
    if (symbol.st_name >= names.sh_size) return;
    // The name's length is not known beforehand, so as much as fits is read: the string table's
    // own terminator ends the name, or the one set below if it was cut.
    const ssize_t got =
        pread(file, name, room - 1, static_cast<off_t>(names.sh_offset + symbol.st_name));
    name[got > 0 ? static_cast<std::size_t>(got) : 0] = '\0';
}

// The demangler hands its text over in pieces.
struct DemangledText {
    char* at;
    std::size_t room;
    std::size_t size;
};

void takeDemangledPiece(const char* piece, std::size_t size, void* into) {
    auto& text = *static_cast<DemangledText*>(into);
    if (size > text.room - 1 - text.size) size = text.room - 1 - text.size;
    std::memcpy(text.at + text.size, piece, size);
    text.size += size;
    text.at[text.size] = '\0';
}

// The demangled name, with its parameters, or the name as it is where it is
// no C++ name (a C function's) or too long a one: the demangler's stack
// grows with the length of the name, about 72 bytes a character, and a
// handler's stack is small.
void readReadableName(int file, const ElfW(Shdr) & names, const ElfW(Sym) & symbol, char* name,
                      std::size_t room) {
    char mangled[MangledNameRoom];
    readName(file, names, symbol, mangled, sizeof mangled);
    DemangledText text{name, room, 0};
    name[0] = '\0';
    const std::size_t size = std::strlen(mangled);
    if (size > MostDemangledName ||
        !cplus_demangle_v3_callback(mangled, DMGL_PARAMS | DMGL_ANSI, takeDemangledPiece, &text))
        copyCut(name, room, mangled, size);
}

// The GNU build-id note among the notes at `offset`, `size` bytes of them,
// as hexadecimal digits.
bool findBuildIdNote(int file, std::uint64_t offset, std::uint64_t size, char* hex,
                     std::size_t room) {
    alignas(4) unsigned char notes[1024];
    if (size > sizeof notes) size = sizeof notes;
    const ssize_t got = pread(file, notes, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    const auto held = static_cast<std::size_t>(got);
    auto aligned = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    for (std::size_t at = 0; at + sizeof(ElfW(Nhdr)) <= held;) {
        ElfW(Nhdr) note;
        std::memcpy(&note, notes + at, sizeof note);
        const std::size_t name = at + sizeof note;
        const std::size_t description = name + aligned(note.n_namesz);
        if (description + note.n_descsz > held) return false;
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
            std::memcmp(notes + name, "GNU", 4) == 0 && 2 * note.n_descsz < room) {
            for (std::size_t i = 0; i < note.n_descsz; ++i) {
                hex[2 * i] = "0123456789abcdef"[notes[description + i] >> 4];
                hex[2 * i + 1] = "0123456789abcdef"[notes[description + i] & 0xf];
            }
            hex[2 * note.n_descsz] = '\0';
            return true;
        }
        at = description + aligned(note.n_descsz);
    }
    return false;
}

bool isOpenableFile(const char* path) {
    const std::size_t size = std::strlen(path);
    constexpr char Deleted[] = " (deleted)";
    constexpr std::size_t DeletedSize = sizeof Deleted - 1;
    // The leading '/' rules out [vdso], [heap] and an empty path. The kernel appends the suffix
    // once the mapped file is unlinked; whatever now has the old path may hold other symbols. The
    // size is compared first so that the pointer cannot fall before the path.
    return path[0] == '/' &&
           !(size >= DeletedSize && std::strcmp(path + size - DeletedSize, Deleted) == 0);
}

} // namespace

void locateCode(std::uintptr_t address, CodeLocation& location) noexcept {
    location.module[0] = '\0';
    location.function[0] = '\0';
    location.moduleAddress = 0;
    location.functionOffset = 0;
    Platform::CodeMapping mapping{};
    if (!Platform::findCodeMapping(address, mapping, location.module, sizeof location.module))
        return;
    const std::uintptr_t fileOffset = address - mapping.start + mapping.fileOffset;
    // The vdso, the heap, an anonymous mapping: no file to read.
    location.moduleAddress = fileOffset;
    if (!isOpenableFile(location.module)) return;

    const Descriptor file(open(location.module, O_RDONLY | O_CLOEXEC));
    ElfW(Ehdr) header;
    if (file.get() < 0 || !readAt(file.get(), header, 0) || !isElfOfThisProcess(header)) return;
    if (!moduleAddressAt(file.get(), header, fileOffset, location.moduleAddress)) return;

    ElfW(Shdr) symbols, names;
    ElfW(Sym) function;
    if (!findSymbolTable(file.get(), header, symbols, names) ||
        !findFunction(file.get(), symbols, location.moduleAddress, function))
        return;
    readReadableName(file.get(), names, function, location.function, sizeof location.function);
    location.functionOffset = location.moduleAddress - function.st_value;
}

bool isExecutableCode(std::uintptr_t address) noexcept {
    Platform::CodeMapping mapping{};
    char path[1];
    return Platform::findCodeMapping(address, mapping, path, sizeof path) && mapping.executable;
}

bool readBuildId(const char* module, char* hex, std::size_t room) noexcept {
    if (!isOpenableFile(module)) return false;
    const Descriptor file(open(module, O_RDONLY | O_CLOEXEC));
    ElfW(Ehdr) header;
    if (file.get() < 0 || !readAt(file.get(), header, 0) || !isElfOfThisProcess(header))
        return false;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        if (!readAt(file.get(), segment, header.e_phoff + std::uint64_t{i} * header.e_phentsize))
            return false;
        if (segment.p_type == PT_NOTE &&
            findBuildIdNote(file.get(), segment.p_offset, segment.p_filesz, hex, room))
            return true;
    }
    return false;
}

} // namespace Vostrel::Log::detail
