// One reading of the system clock, from the vDSO where the system has one.
#include "services/wall_clock.h"

#include <sys/time.h>

namespace Vostrel::Log::detail {

WallClockReading readWallClock() noexcept {
    timeval now{};
    gettimeofday(&now, nullptr);
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_usec)};
}

} // namespace Vostrel::Log::detail
