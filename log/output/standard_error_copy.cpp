// The copy of severe lines to standard error (standard_error_copy.h).
#include "output/standard_error_copy.h"

#include "output/standard_error.h"
#include "process_state.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace Vostrel::Log::detail {
namespace {

constexpr std::int32_t NoCopy = -1;

// The least severe level copied, read once, or NoCopy. A value that names no
// level is reported once and copies nothing.
std::int32_t readThreshold() noexcept {
    const char* text = std::getenv("VOSTREL_LOG_STDERR_LEVEL");
    if (!text) return NoCopy;
    try {
        const Level named = parseLevel(text);
        if (named != Level::Unset) return static_cast<std::int32_t>(named);
        const std::string line =
            std::string("Vostrel::Log Error VOSTREL_LOG_STDERR_LEVEL='") + text +
            "' names no level: give quiet, error, warning, message, verbose or all (any "
            "case); no line is copied to standard error\n";
        writeToStandardError(line.data(), line.size());
    } catch (...) {
    }
    return NoCopy;
}

std::int32_t threshold() noexcept {
    static const std::int32_t least = readThreshold();
    return least;
}

} // namespace

void copyToStandardErrorIfAsked(Level level, const char* text, std::size_t size) noexcept {
    if (static_cast<std::int32_t>(level) > threshold()) return;
    if (!OwnedFileStream.load(std::memory_order_acquire)) return;
    writeToStandardError(text, size);
}

} // namespace Vostrel::Log::detail
