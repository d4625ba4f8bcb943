// The local time of a header: six whole fields, read from the system clock
// and converted as Boost.Date_Time's microsecond clock converts them.
#ifndef VOSTREL_LOG_LOCAL_TIME_H
#define VOSTREL_LOG_LOCAL_TIME_H

#include "services/wall_clock.h"

#include <cstdint>

namespace Vostrel::Log::detail {

struct LocalTimeFields {
    int year, month, day, hours, minutes, seconds;
};

// The local time now: what boost::posix_time::microsec_clock::local_time()
// would give for the same reading of the clock, cut to whole seconds. Throws
// what that conversion throws (std::runtime_error when the platform cannot
// convert, boost::gregorian::bad_year and friends outside its calendar).
LocalTimeFields localTimeNow();

// The same for a given second of the system clock (seconds since the epoch).
LocalTimeFields localTimeAt(std::int64_t utcSecond);

// The local time of `utcSecond` as the last conversion's offset from UTC
// makes it, by calendar arithmetic alone: for a signal handler, where the
// platform's conversion may not run. The offset is the one that the
// facility's latest conversion found (0 before any).
LocalTimeFields localTimeByLastOffset(std::int64_t utcSecond) noexcept;

// Every local-time conversion of the facility runs under one lock, which
// fork() takes first, so that a child never inherits the platform's own
// conversion lock held by another thread.
void lockTimeConversionForFork() noexcept;
void unlockTimeConversionAfterFork(bool inChild) noexcept;

} // namespace Vostrel::Log::detail

#endif
