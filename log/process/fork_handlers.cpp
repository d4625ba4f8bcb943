#include "process/fork_handlers.h"

#include "formatting/header_text.h"
#include "formatting/local_time.h"
#include "output/file/log_file.h"
#include "output/file/ring_memory.h"
#include "output/standard_error.h"
#include "output/write_whole.h"
#include "process_state.h"
#include "services/fork_safety.h"
#include "services/wall_clock.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>

namespace Vostrel::Log::detail {
namespace {

// One fork at a time takes the facility's locks: the locks' records of what
// a fork holds are the process's, so that a second thread's fork must not
// begin (and record that it took nothing) while the first one's holds them.
// A fork from a signal handler that interrupted this very thread's fork
// (already in these handlers) takes nothing and gives nothing back.
thread_local char ForkingThread;
std::atomic<const void*> Forker{nullptr};
thread_local bool NestedFork = false;

bool beginOwnFork() noexcept {
    for (;;) {
        const void* none = nullptr;
        if (Forker.compare_exchange_weak(none, &ForkingThread)) return true;
        if (none == &ForkingThread) return false;
        sched_yield();
    }
}

// In the order that ordinary work nests them: the output before the streams.
void beforeFork() {
    if (!beginOwnFork()) {
        NestedFork = true;
        return;
    }
    startForkDeadline();
    lockSinkForFork();
    lockStandardErrorForFork();
    lockRegistryForFork();
    lockTimeConversionForFork();
    lockRingMemoryForFork();
}

void afterFork(bool inChild) {
    if (NestedFork) {
        NestedFork = false;
        return;
    }
    unlockRingMemoryAfterFork(inChild);
    unlockTimeConversionAfterFork(inChild);
    unlockRegistryAfterFork(inChild);
    unlockStandardErrorAfterFork(inChild);
    unlockSinkAfterFork(inChild);
    if (inChild) forgetWritesAfterFork();
    if (inChild) resetLogFileAfterFork();
    if (inChild) forgetHeaderThreadIdAfterFork();
    if (inChild) forgetClockBaseAfterFork();
    Forker.store(nullptr);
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
