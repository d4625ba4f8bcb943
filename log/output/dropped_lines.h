// Lines that never reach their output (no memory for them, no space left, a
// dead descriptor) are counted, and standard error says so once when lines
// begin to be dropped, with how many and why.
#ifndef VOSTREL_LOG_OUTPUT_DROPPED_LINES_H
#define VOSTREL_LOG_OUTPUT_DROPPED_LINES_H

#include <cstddef>

namespace Vostrel::Log::detail {

// `count` lines were dropped whole for `reason`, an errno value (ENOMEM,
// ENOSPC, ...). Async-signal-safe.
void noteLinesDropped(std::size_t count, int reason) noexcept;

} // namespace Vostrel::Log::detail

#endif
