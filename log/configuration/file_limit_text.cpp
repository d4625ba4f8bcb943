// Reading a size and a count of kept files (file_limit_text.h).
#include "configuration/file_limit_text.h"

#include <limits>

namespace Vostrel::Log::detail {
namespace {

// Both parsers pass their digits to one strict decimal reader, then check an upper bound of their
// own before shifting or narrowing the result. A size first gives up its unit letter, which turns
// into a left shift. Refused text comes back as nullopt, which keeps it apart from a valid 0.
constexpr std::uint64_t Most = std::numeric_limits<std::uint64_t>::max();

// The digits of `text`, all of it and at least one, without overflow.
std::optional<std::uint64_t> parseDigits(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently.
        if (value > (Most - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

unsigned shiftOfSuffix(char suffix) noexcept {
    switch (suffix) {
    case 'K':
    case 'k':
        return 10;
    case 'M':
    case 'm':
        return 20;
    case 'G':
    case 'g':
        return 30;
    default:
        return 0;
    }
}

} // namespace

std::optional<std::uint64_t> parseByteSize(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    const unsigned shift = shiftOfSuffix(text.back());
    if (shift != 0) text.remove_suffix(1);
    const std::optional<std::uint64_t> count = parseDigits(text);
    // "64K" gives 64 and shift 10, so 65536; a lone "K" leaves no digits and is refused.
    if (!count || *count > (Most >> shift)) return std::nullopt;
    return *count << shift;
}

std::optional<unsigned> parseKeptFiles(std::string_view text) noexcept {
    const std::optional<std::uint64_t> count = parseDigits(text);
    if (!count || *count > MostKeptFiles) return std::nullopt;
    return static_cast<unsigned>(*count);
}

} // namespace Vostrel::Log::detail
