/*
 * Wraps the C++ ABI's demangler, handing its result back as a std::string.
 */
#include "demangle.h"

#include <cxxabi.h>

#include <cstdlib>

namespace vostrel_symbolize {

std::string demangled(const std::string& name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !readable) return name;
    std::string text = readable;
    // The demangler allocates its result with malloc, so it is freed once copied.
    std::free(readable);
    return text;
}

} // namespace vostrel_symbolize
