// The body of a description's line starts right after the header, which ends
// with "] " for every header the facility writes. A body is tried at the
// line's start and after each "] ", so a header of any shape (a prefix, the
// precise time with the thread's id) is passed over, and a line that only
// looks like a frame somewhere in its text is not taken for one.
#include "crash_lines.h"

#include <cctype>
#include <cstdlib>

namespace vostrel_symbolize {
namespace {

bool take(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

std::size_t countWhile(std::string_view text, int (*accepts)(int)) {
    std::size_t count = 0;
    while (count < text.size() && accepts(static_cast<unsigned char>(text[count])))
        ++count;
    return count;
}

// "0x" and at least one hexadecimal digit, the whole of `text`.
std::optional<std::uint64_t> wholeHex(std::string_view text) {
    if (!take(text, "0x") || text.empty() || text.size() > 16) return std::nullopt;
    if (countWhile(text, isxdigit) != text.size()) return std::nullopt;
    return std::strtoull(std::string(text).c_str(), nullptr, 16);
}

// "(<module>+0x<hex>)" or "(?)" ending `body`: the last " (" opens it, or the
// body's start when no function comes before it.
bool takeModulePart(std::string_view body, FrameLine& frame, std::string_view& function) {
    if (body.empty() || body.back() != ')') return false;
    const std::size_t open = body.rfind(" (");
    std::string_view inside;
    if (open != std::string_view::npos) {
        function = body.substr(0, open);
        inside = body.substr(open + 2, body.size() - open - 3);
    } else {
        if (body.front() != '(') return false;
        function = std::string_view();
        inside = body.substr(1, body.size() - 2);
    }
    if (inside == "?") return true;
    const std::size_t plus = inside.rfind("+0x");
    if (plus == std::string_view::npos || plus == 0) return false;
    const std::optional<std::uint64_t> offset = wholeHex(inside.substr(plus + 1));
    if (!offset) return false;
    frame.module = std::string(inside.substr(0, plus));
    frame.moduleOffset = *offset;
    return true;
}

std::optional<FrameLine> parseFrameBody(std::string_view body) {
    FrameLine frame;
    if (!take(body, "#")) return std::nullopt;
    const std::size_t digits = countWhile(body, isdigit);
    if (digits == 0 || digits > 9) return std::nullopt;
    frame.index = static_cast<unsigned>(
        std::strtoul(std::string(body.substr(0, digits)).c_str(), nullptr, 10));
    body.remove_prefix(digits);
    if (!take(body, " ")) return std::nullopt;
    const std::string_view address = body.substr(0, 18);
    if (address.size() != 18 || !wholeHex(address)) return std::nullopt;
    frame.address = std::string(address);
    body.remove_prefix(18);
    if (!take(body, " ")) return std::nullopt;
    std::string_view function;
    // The module part is read from the end: a demangled function may hold
    // spaces, parentheses and '+'.
    if (!takeModulePart(body, frame, function)) return std::nullopt;
    if (!function.empty()) {
        const std::size_t plus = function.rfind("+0x");
        if (plus == std::string_view::npos || plus == 0) return std::nullopt;
        const std::optional<std::uint64_t> offset = wholeHex(function.substr(plus + 1));
        if (!offset) return std::nullopt;
        frame.function = std::string(function.substr(0, plus));
        frame.functionOffset = *offset;
    }
    return frame;
}

std::optional<ModuleLine> parseModuleBody(std::string_view body) {
    if (!take(body, "Module ")) return std::nullopt;
    const std::size_t marker = body.rfind(" build-id ");
    if (marker == std::string_view::npos || marker == 0) return std::nullopt;
    ModuleLine module{std::string(body.substr(0, marker)), ""};
    const std::string_view id = body.substr(marker + 10);
    if (id == "unknown") return module;
    if (id.empty() || id.size() % 2 != 0 || countWhile(id, isxdigit) != id.size())
        return std::nullopt;
    for (char digit : id)
        module.buildId += static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
    return module;
}

// The first body start (the line's start, or just after a "] ") at which
// `parse` accepts the rest of the line.
template <typename Parse>
auto parseAfterHeader(std::string_view line, Parse parse, std::size_t* bodyStart = nullptr)
    -> decltype(parse(line)) {
    for (std::size_t start = 0; start != std::string_view::npos;) {
        if (auto parsed = parse(line.substr(start))) {
            if (bodyStart) *bodyStart = start;
            return parsed;
        }
        const std::size_t next = line.find("] ", start);
        start = next == std::string_view::npos ? next : next + 2;
    }
    return std::nullopt;
}

} // namespace

std::optional<FrameLine> parseFrameLine(std::string_view line) {
    std::size_t bodyStart = 0;
    std::optional<FrameLine> frame = parseAfterHeader(line, parseFrameBody, &bodyStart);
    if (frame) frame->header = std::string(line.substr(0, bodyStart));
    return frame;
}

bool opensDescription(std::string_view line) {
    const auto opening = [](std::string_view body) -> std::optional<bool> {
        for (std::string_view start :
             {"Fatal signal ", "Terminating signal ", "Threads described on request"})
            if (body.substr(0, start.size()) == start) return true;
        return std::nullopt;
    };
    return parseAfterHeader(line, opening).has_value();
}

std::optional<ModuleLine> parseModuleLine(std::string_view line) {
    return parseAfterHeader(line, parseModuleBody);
}

} // namespace vostrel_symbolize
