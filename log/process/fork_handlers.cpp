#include "process/fork_handlers.h"

#include "formatting/header_text.h"
#include "formatting/local_time.h"
#include "output/file/log_file.h"
#include "output/file/ring_memory.h"
#include "output/standard_error.h"
#include "process_state.h"
#include "services/fork_safety.h"
#include "services/wall_clock.h"

#include <pthread.h>

namespace Vostrel::Log::detail {
namespace {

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
    if (inChild) forgetHeaderThreadIdAfterFork();
    if (inChild) forgetClockBaseAfterFork();
}

void inParent() {
    afterFork(false);
}

void inChild() {
    afterFork(true);
}

} // namespace

void prepareForFork() {
    static const bool Registered = pthread_atfork(beforeFork, inParent, inChild) == 0;
    (void)Registered;
}

} // namespace Vostrel::Log::detail
