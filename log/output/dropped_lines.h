// Lines that could not be written and were dropped whole (no memory to keep
// them, no room on the disk, an output that has gone), counted so that the
// loss is known rather than silent.
#ifndef VOSTREL_LOG_OUTPUT_DROPPED_LINES_H
#define VOSTREL_LOG_OUTPUT_DROPPED_LINES_H

#include <cstdint>

namespace Vostrel::Log::detail {

// `count` whole lines dropped for `reason`, a short phrase of static storage
// ("no memory"). Async-signal-safe.
void noteLinesDropped(std::uint64_t count, const char* reason) noexcept;

// How many lines were dropped so far, whatever the reason.
std::uint64_t linesDropped() noexcept;

} // namespace Vostrel::Log::detail

#endif
