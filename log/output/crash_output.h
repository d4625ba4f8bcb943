// What a crash writes besides the pending lines: a few lines of its own,
// after them, on the outputs that can take them from a signal handler.
#ifndef VOSTREL_LOG_OUTPUT_CRASH_OUTPUT_H
#define VOSTREL_LOG_OUTPUT_CRASH_OUTPUT_H

#include <cstddef>

namespace Vostrel::Log::detail {

// Writes `text` (whole lines) to the facility's own log file, after every
// line it still held back, and gives true; gives false, writing nothing,
// when that file is not the output. Async-signal-safe.
bool writeToOwnLogFile(const char* text, std::size_t size) noexcept;

} // namespace Vostrel::Log::detail

#endif
