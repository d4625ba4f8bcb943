// What a crash writes besides the pending lines: a few lines of its own,
// after them, on the outputs that can take them from a signal handler.
#ifndef VOSTREL_LOG_OUTPUT_CRASH_OUTPUT_H
#define VOSTREL_LOG_OUTPUT_CRASH_OUTPUT_H

#include <cstddef>

namespace Vostrel::Log::detail {

// Writes `text`, one whole line, to the facility's own log file when it is
// the output (after every line it still held back), and to standard error.
// Each write is bounded and begins with a line end where the last byte of
// ours on that output was not one (write_whole.h). Gives whether the log
// file took it too. Async-signal-safe.
bool writeCrashLine(const char* text, std::size_t size) noexcept;

} // namespace Vostrel::Log::detail

#endif
