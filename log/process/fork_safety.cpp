#include "process/fork_safety.h"

#include "formatting/local_time.h"
#include "output/file/log_file.h"
#include "output/file/ring_memory.h"
#include "output/standard_error.h"
#include "process_state.h"

#include <pthread.h>
#include <time.h>

namespace Vostrel::Log::detail {
namespace {

// Long enough for any lock the facility holds in ordinary work, short
// enough that a fork whose own thread holds one is not held up for long.
constexpr long ForkWaitNanoseconds = 500L * 1000 * 1000;
timespec ForkDeadline{};

void startForkDeadline() noexcept {
    clock_gettime(CLOCK_MONOTONIC, &ForkDeadline);
    ForkDeadline.tv_nsec += ForkWaitNanoseconds;
    ForkDeadline.tv_sec += ForkDeadline.tv_nsec / 1000000000L;
    ForkDeadline.tv_nsec %= 1000000000L;
}

// In the order that ordinary work nests them: the output before the streams.
void beforeFork() {
    startForkDeadline();
    lockSinkForFork();
    lockStandardErrorForFork();
    lockRegistryForFork();
    lockTimeConversionForFork();
    lockRingMemoryForFork();
}

void afterFork(bool inChild) {
    unlockRingMemoryAfterFork(inChild);
    unlockTimeConversionAfterFork(inChild);
    unlockRegistryAfterFork(inChild);
    unlockStandardErrorAfterFork(inChild);
    unlockSinkAfterFork(inChild);
    if (inChild) resetLogFileAfterFork();
}

void inParent() {
    afterFork(false);
}

void inChild() {
    afterFork(true);
}

} // namespace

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

void prepareForFork() {
    static const bool Registered = pthread_atfork(beforeFork, inParent, inChild) == 0;
    (void)Registered;
}

} // namespace Vostrel::Log::detail
