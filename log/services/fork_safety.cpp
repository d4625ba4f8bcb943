// The one bound within which the prepare handler takes every lock.
#include "services/fork_safety.h"

#include <time.h>

namespace Vostrel::Log::detail {
namespace {

// Long enough for any lock the facility holds in ordinary work, short
// enough that a fork whose own thread holds one is not held up for long.
constexpr long ForkWaitNanoseconds = 500L * 1000 * 1000;
timespec ForkDeadline{};

} // namespace

void startForkDeadline() noexcept {
    clock_gettime(CLOCK_MONOTONIC, &ForkDeadline);
    ForkDeadline.tv_nsec += ForkWaitNanoseconds;
    ForkDeadline.tv_sec += ForkDeadline.tv_nsec / 1000000000L;
    ForkDeadline.tv_nsec %= 1000000000L;
}

bool forkDeadlinePassed() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > ForkDeadline.tv_sec ||
           (now.tv_sec == ForkDeadline.tv_sec && now.tv_nsec >= ForkDeadline.tv_nsec);
}

void pauseForForkLock() noexcept {
    const timespec aMoment{0, 100 * 1000};
    nanosleep(&aMoment, nullptr);
}

} // namespace Vostrel::Log::detail
