// What the symbolizer needs to know of an ELF file before it trusts it as a
// module's debug information: its GNU build-id, and whether it carries DWARF.
#ifndef VOSTREL_TOOLS_SYMBOLIZE_ELF_FILE_H
#define VOSTREL_TOOLS_SYMBOLIZE_ELF_FILE_H

#include <string>

namespace vostrel_symbolize {

struct ElfFacts {
    bool readable = false; // an ELF file that could be opened and read
    std::string buildId;   // lowercase hexadecimal, empty when it has none
    bool hasDebugInfo = false;
};

ElfFacts readElfFacts(const std::string& path);

} // namespace vostrel_symbolize

#endif
