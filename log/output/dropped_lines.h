// Lines that never reach their output (no space left, a dead descriptor, no
// memory for them) are counted, and standard error says so: once when lines
// begin to be dropped, with how many and why, and once more when writing
// resumes, with how many were dropped in all.
#ifndef VOSTREL_LOG_OUTPUT_DROPPED_LINES_H
#define VOSTREL_LOG_OUTPUT_DROPPED_LINES_H

#include <cstddef>

namespace Vostrel::Log::detail {

// `count` lines were dropped for `reason`, an errno value (ENOSPC, EBADF,
// ENOMEM, ...); the next line written anywhere ends the count.
// Async-signal-safe.
void noteLinesDropped(std::size_t count, int reason) noexcept;
// The same for lines that a write to `descriptor` dropped: the next line
// written to it ends the count.
void noteLinesDroppedOn(int descriptor, std::size_t count, int reason) noexcept;

// A write to `descriptor` went through: if lines were being dropped on it
// (or for want of memory), standard error hears that writing resumed. A
// load when nothing was dropped. Async-signal-safe.
void noteWritingResumed(int descriptor) noexcept;

} // namespace Vostrel::Log::detail

#endif
