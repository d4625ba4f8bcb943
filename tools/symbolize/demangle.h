// C++ names as a person reads them.
#ifndef VOSTREL_TOOLS_SYMBOLIZE_DEMANGLE_H
#define VOSTREL_TOOLS_SYMBOLIZE_DEMANGLE_H

#include <string>

namespace vostrel_symbolize {

// `name` demangled, or as it is when it is no whole mangled name (a plain
// name, or one that a log cut short).
std::string demangled(const std::string& name);

} // namespace vostrel_symbolize

#endif
