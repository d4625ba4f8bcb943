// Which module and function an address of code lies in, found without the
// loader's lock and without allocating, so that a crash handler may ask: the
// module from the platform's mapping that holds the address
// (Platform::findCodeMapping), the function from the module file's own
// symbol table (.symtab, else .dynsym), read with pread, its name demangled
// in place.
#ifndef VOSTREL_LOG_PROCESS_SYMBOLIZER_H
#define VOSTREL_LOG_PROCESS_SYMBOLIZER_H

#include <cstddef>
#include <cstdint>

namespace Vostrel::Log::detail {

struct CodeLocation {
    static constexpr std::size_t PathRoom = 1024;
    static constexpr std::size_t NameRoom = 512;

    char module[PathRoom];        // the mapped file's path; empty: none found
    std::uintptr_t moduleAddress; // the address as the module's own (what addr2line takes)
    char function[NameRoom];      // the demangled name, cut to fit; empty: none found
    std::uintptr_t functionOffset;
};

// Fills `location` for the instruction at `address` (for a caller's frame,
// the call's: its return address minus one, which lies in the calling
// function even where the call ends it). Async-signal-safe.
void locateCode(std::uintptr_t address, CodeLocation& location) noexcept;

// Whether `address` lies in a mapping that may be executed: false for a
// null or wild function pointer's target. Async-signal-safe.
bool isExecutableCode(std::uintptr_t address) noexcept;

// The GNU build-id of the ELF file `module` as hexadecimal digits into
// `hex`; false when it has none, or it does not fit. Async-signal-safe.
bool readBuildId(const char* module, char* hex, std::size_t room) noexcept;

} // namespace Vostrel::Log::detail

#endif
