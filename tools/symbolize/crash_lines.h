// The lines of a crash description that the symbolizer reads: frame lines
// and the Module lines that give each module's build-id. Each is found in a
// log line whatever header comes before its body.
#ifndef VOSTREL_TOOLS_SYMBOLIZE_CRASH_LINES_H
#define VOSTREL_TOOLS_SYMBOLIZE_CRASH_LINES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel_symbolize {

// "#<index> 0x<address> [<function>+0x<offset> ](<module>+0x<module offset>)",
// or "... (?)" when no module maps the address.
struct FrameLine {
    std::string header; // everything before the body, kept as it was
    unsigned index = 0;
    std::string address;  // as printed: "0x" and 16 hexadecimal digits
    std::string function; // as printed, empty when the line names none
    std::uint64_t functionOffset = 0;
    std::string module; // empty when the line says "(?)"
    std::uint64_t moduleOffset = 0;
};

// "Module <path> build-id <hex>", or "build-id unknown" (an empty buildId).
struct ModuleLine {
    std::string path;
    std::string buildId; // lowercase hexadecimal
};

std::optional<FrameLine> parseFrameLine(std::string_view line);
// Whether the line opens a description: a fatal or terminating signal's
// line, or that of a description asked for.
bool opensDescription(std::string_view line);
std::optional<ModuleLine> parseModuleLine(std::string_view line);

} // namespace vostrel_symbolize

#endif
