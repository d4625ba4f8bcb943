// The system clock as the headers and the merge of the threads' lines read
// it: the clock that Boost.Date_Time's microsecond clock reads.
#ifndef VOSTREL_LOG_SERVICES_WALL_CLOCK_H
#define VOSTREL_LOG_SERVICES_WALL_CLOCK_H

#include <cstdint>

namespace Vostrel::Log::detail {

struct WallClockReading {
    std::int64_t seconds; // since the epoch
    std::int32_t microseconds;
    // The reading in microseconds, which orders lines of several threads.
    std::int64_t stamp() const { return seconds * 1000000 + microseconds; }
};
// Where the processor's counter stands in for the clock within a second
// (wall_clock.cpp), as exact as the system clock's readings once a second and
// the counter's rate make it; the system clock's until the counter is
// decided on. Async-signal-safe.
WallClockReading readWallClock() noexcept;
// Asks the platform, once, whether the counter may be used: not for a
// signal handler (it looks the C library's clock_gettime up), and some tens
// of microseconds that a launch need not pay. Asked as the log file's
// writer thread is started, before the lines that the counter pays for.
void decideOnTheCounter() noexcept;
// In a fork child: the clock's base is made afresh.
void forgetClockBaseAfterFork() noexcept;

} // namespace Vostrel::Log::detail

#endif
