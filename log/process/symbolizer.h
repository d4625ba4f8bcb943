// Which module and function an address of code lies in, found without the
// loader's lock and without allocating, so that a crash handler may ask: the
// module from /proc/self/maps, the function from the module file's own
// symbol table (.symtab, else .dynsym), read with pread. Names stay mangled:
// demangling would allocate.
#ifndef VOSTREL_LOG_PROCESS_SYMBOLIZER_H
#define VOSTREL_LOG_PROCESS_SYMBOLIZER_H

#include <cstddef>
#include <cstdint>

namespace Vostrel::Log::detail {

struct CodeLocation {
    static constexpr std::size_t PathRoom = 1024;
    static constexpr std::size_t NameRoom = 256;

    char module[PathRoom];        // the mapped file's path; empty: none found
    std::uintptr_t moduleAddress; // the address as the module's own (what addr2line takes)
    char function[NameRoom];      // the symbol's name, cut to fit; empty: none found
    std::uintptr_t functionOffset;
};

// Fills `location` for `address`. A return address (of a caller's frame)
// belongs to the call before it, which may end a function: its function is
// the one that holds the byte before it. Async-signal-safe.
void locateCode(std::uintptr_t address, bool isReturnAddress, CodeLocation& location) noexcept;

} // namespace Vostrel::Log::detail

#endif
