// The writer thread: it sleeps, gathers for a window, drains, gathers again
// while lines keep coming, and wakes the threads that wait for room
// (writer_thread.h).
#include "output/file/writer_thread.h"

#include "output/file/drain.h"
#include "output/file/pending_lines.h"
#include "output/file/window_pace.h"
#include "output/quiet_broken_output.h"
#include "platform/platform.h"
#include "services/fences.h"
#include "services/test_hooks.h"
#include "services/wall_clock.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

namespace Vostrel::Log::detail {
namespace {

enum WriterState : int {
    NotRunning,  // not started yet (in this process)
    Idle,        // asleep with nothing pending; a new line wakes it
    Scheduled,   // lines pending or expected, gathered for the window
    Hurried,     // a ring is nearly full: write now
    Draining,    // writing
    Stopped,     // stopped at exit: the final write takes what is left
    Unavailable, // no thread could be started: lines are written through
};

// Read by every line that waits, so kept apart from what the writer changes.
alignas(64) std::atomic<int> State{NotRunning};
// Whether the writer can fence every thread when it goes to sleep, so that
// a line need not fence itself before it reads State.
std::atomic<bool> WriterFencesAll{false};

// The writer's lock and wake-ups. Made once and never destroyed, since the
// writer may wait on them while the program's static objects are destroyed.
struct Sync {
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool stopped = false;
};
// Published once made: a thread that finds the writer started finds it too.
std::atomic<Sync*> TheSync{nullptr};
std::once_flag SyncMade;

Sync& sync() {
    std::call_once(SyncMade, [] { TheSync.store(new Sync, std::memory_order_release); });
    return *TheSync.load(std::memory_order_acquire);
}

// Once the writer has been started, or its start was tried.
Sync& madeSync() noexcept {
    return *TheSync.load(std::memory_order_acquire);
}

// Between going to sleep and the last look for pending lines, every line
// that was committed before is seen, and every line after sees Idle.
void fenceBeforeLastLook() noexcept {
    if (WriterFencesAll.load(std::memory_order_relaxed) && Platform::fenceAllThreads()) return;
    // From now on every line fences itself.
    WriterFencesAll.store(false);
    fullFence();
}

// Started with every signal blocked; a crash description still asks it for
// its frames.
void answerDescriptions() {
    const int question = Platform::threadQuestionSignal();
    if (question == 0) return;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, question);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// The window's look at the rings, then its drain.
void drainWindow(WindowPace& pace) noexcept {
    const WriteLockGuard locked;
    pace.look();
    drainLocked(currentDrainTarget());
}

// Under the write lock, which also keeps the rings from being given back
// under the walk.
bool linesPendingNow() noexcept {
    const WriteLockGuard locked;
    return anyLinesPending();
}

// While lines keep coming the writer stays Scheduled from drain to drain,
// so that the statements that log them find it at work and wake nothing;
// it sleeps only once a whole window went by without a line.
void* writerMain(void*) {
    Platform::nameThisThread("vostrel-log");
    answerDescriptions();
    noteThreadBlocksEverySignal();
    Sync& s = madeSync();
    WindowPace pace;
    pace.begin();
    std::unique_lock<std::mutex> locked(s.lock);
    for (;;) {
        if (State.load() == Idle) {
            s.wake.wait(locked, [&] { return s.stopping || State.load() != Idle; });
            pace.begin();
        }
        if (s.stopping) break;
        if (State.load() == Scheduled)
            s.wake.wait_for(locked, pace.window(),
                            [&] { return s.stopping || State.load() == Hurried; });
        if (s.stopping) break;
        State.store(Draining);
        locked.unlock();
        drainWindow(pace);
        locked.lock();
        if (State.load() == Hurried) continue;
        if (!pace.isQuiet()) {
            State.store(Scheduled);
            continue;
        }
        State.store(Idle);
        locked.unlock();
        fenceBeforeLastLook();
        const bool pending = linesPendingNow();
        locked.lock();
        if (State.load() == Idle && pending) State.store(Scheduled);
    }
    s.stopped = true;
    State.store(Stopped);
    s.wake.notify_all();
    return nullptr;
}

void stopAtExit() {
    stopWriterThread();
}
// Whether stopAtExit is registered. Constant-initialised, not a function-
// local static, whose initialisation a fork() could catch half done.
std::atomic<bool> StopsAtExit{false};

// The writer takes no signal: a signal for the process goes to a thread that
// logs (whose crash handler writes the pending lines), and a write to a
// broken output fails instead of raising one.
bool startWriter() noexcept {
    // On the thread of the first line that waits for the writer, not on the
    // writer: the question opens a file, and a program that closes every
    // descriptor it does not know of (a daemon's sweep) could have given
    // that number to a file of its own meanwhile.
    decideOnTheCounter();
    WriterFencesAll.store(Platform::prepareFenceAllThreads());
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t writer;
    const bool started = pthread_create(&writer, &attributes, writerMain, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Once, and inherited by a fork child, where the writer starts again.
    if (!StopsAtExit.exchange(true)) std::atexit(stopAtExit);
    return started;
}

// A line is pending and the writer is not running or asleep.
void schedule() noexcept {
    test_hooks::reach(test_hooks::LineWakesTheWriter);
    bool drainHere = false;
    try {
        Sync& s = sync();
        const std::lock_guard<std::mutex> locked(s.lock);
        const int state = State.load();
        if (state == NotRunning) {
            State.store(Scheduled);
            if (!startWriter()) State.store(Unavailable);
        } else if (state == Idle) {
            State.store(Scheduled);
            s.wake.notify_one();
        }
        drainHere = State.load() == Unavailable;
    } catch (...) {
        drainHere = true; // no memory or no lock for the writer: written through
    }
    if (drainHere) drainNow();
}

void hurry() noexcept {
    test_hooks::reach(test_hooks::LineWakesTheWriter);
    Sync& s = madeSync();
    const std::lock_guard<std::mutex> locked(s.lock);
    const int state = State.load();
    if (state == Scheduled || state == Draining || state == Idle) {
        State.store(Hurried);
        s.wake.notify_one();
    }
}

// A thread that waits for room drains itself this many times at most while
// no drain runs, before it sleeps on its ring.
constexpr int DrainsBeforeSleeping = 4;
// How long it sleeps at most before it looks again, drains itself if it may
// and hurries the writer: room may also come back without a wake-up (a crash
// writer's, a drain that ended before this thread slept).
constexpr int RoomWaitMicroseconds = 10000;

bool writerCanTakeIt(int state) noexcept {
    return state == Idle || state == Scheduled || state == Hurried || state == Draining;
}

} // namespace

void noteLinePending(PendingLines& lines) noexcept {
    // The committed line before State is read: the writer fences for both
    // sides when it can (see fenceBeforeLastLook).
    if (WriterFencesAll.load(std::memory_order_relaxed))
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        fullFence();
    const int state = State.load(std::memory_order_relaxed);
    if (state == Scheduled || state == Draining) {
        if (lines.isNearlyFull()) hurry();
    } else if (state == Idle || state == NotRunning) {
        schedule();
    } else if (state == Unavailable) {
        drainNow();
    }
    // Hurried: the writer is on its way; Stopped: the final write takes it.
}

bool waitForRoom(PendingLines& lines) noexcept {
    if (isFinal()) return false;
    if (!writerCanTakeIt(State.load())) {
        drainNow();
        return !isFinal();
    }
    if (State.load() != Hurried) hurry();
    // A thread that logs faster than the disk takes its lines waits until
    // half its ring is free, so that it waits once for many lines rather
    // than for every batch. While no drain runs (the writer thread may be
    // off its processor, as on a machine with more busy threads than
    // processors), it drains itself; otherwise it sleeps on its own ring,
    // which the drain that gives half of it back wakes, and no other.
    for (int turn = 0; turn < DrainsBeforeSleeping; ++turn) {
        if (lines.isHalfFree() || isFinal()) return !isFinal();
        if (!WriteLock::tryLock()) break;
        drainLocked(currentDrainTarget());
        WriteLock::unlock();
    }
    if (!lines.isHalfFree() && !isFinal()) lines.sleepUntilHalfFree(RoomWaitMicroseconds);
    return !isFinal();
}

void roomGivenBack(PendingLines& lines) noexcept {
    lines.wakeIfHalfFree();
}

void stopWriterThread() noexcept {
    if (!writerCanTakeIt(State.load())) return;
    Sync& s = madeSync();
    std::unique_lock<std::mutex> locked(s.lock);
    s.stopping = true;
    s.wake.notify_all();
    s.wake.wait_for(locked, std::chrono::seconds(2), [&] { return s.stopped; });
}

void resetWriterAfterFork() noexcept {
    // Only the forking thread lives on in the child: no writer, no waiters.
    if (Sync* made = TheSync.load()) new (made) Sync;
    if (State.load() != Unavailable) State.store(NotRunning);
}

} // namespace Vostrel::Log::detail
