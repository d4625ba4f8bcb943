// The state that the drains and the crash writer share: the target, the
// write lock, the final write, the batch under way, the crash readers
// (write_state.h).
#include "output/file/write_state.h"

#include "output/file/file_descriptor.h"
#include "output/standard_error.h"
#include "process_state.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <new>

namespace Vostrel::Log::detail {
namespace {

std::mutex WriteMutex;
std::atomic<const void*> Owner{nullptr};
// Read by every line, so on a cache line of its own, apart from what each
// drain and batch writes: its size keeps other objects out of its padding.
struct alignas(64) FinalFlag {
    std::atomic<bool> begun{false};
};
FinalFlag Final;
std::atomic<int> CrashReaders{0};

thread_local char ThreadIdentity;

// Read by a signal handler on the holder's own thread: the order of the
// stores is all that matters (a signal fence).
std::atomic<iovec*> BatchPieces{nullptr};
std::atomic<int> BatchCount{0};
std::atomic<int> BatchDescriptor{-1};

} // namespace

DrainTarget currentDrainTarget() noexcept {
    if (OwnedFileStream.load(std::memory_order_acquire))
        return {logFileDescriptor(), nullptr, true};
    std::ostream* out = CurrentStream.load(std::memory_order_acquire);
    if (!out) return {};
    if (isPlainStandardError(*out)) return {STDERR_FILENO, nullptr};
    return {-1, out};
}

DrainTarget crashDrainTarget() noexcept {
    DrainTarget target = currentDrainTarget();
    // Standard error that C's buffer or a failed state keeps from the direct
    // road in ordinary work still takes a crash's lines on descriptor 2
    // rather than none.
    if (target.stream && isStandardErrorOnItsOwnBuffer(*target.stream))
        target.descriptor = STDERR_FILENO;
    target.stream = nullptr;
    return target;
}

const void* thisThread() noexcept {
    return &ThreadIdentity;
}

void WriteLock::lock() noexcept {
    WriteMutex.lock();
    Owner.store(thisThread());
}

void WriteLock::unlock() noexcept {
    Owner.store(nullptr);
    WriteMutex.unlock();
}

bool WriteLock::tryLock() noexcept {
    if (!WriteMutex.try_lock()) return false;
    Owner.store(thisThread());
    return true;
}

bool WriteLock::lockWithin(int milliseconds) noexcept {
    if (Owner.load() == thisThread()) return false;
    for (int waited = 0; !WriteMutex.try_lock(); ++waited) {
        if (waited == milliseconds) return false;
        sleepOneMillisecond();
    }
    Owner.store(thisThread());
    return true;
}

const void* WriteLock::holder() noexcept {
    return Owner.load();
}

void WriteLock::reset() noexcept {
    new (&WriteMutex) std::mutex;
    Owner.store(nullptr);
}

void beginFinalWrite() noexcept {
    Final.begun.store(true);
}

bool isFinal() noexcept {
    return Final.begun.load();
}

void enterCrashReader() noexcept {
    CrashReaders.fetch_add(1);
}

void leaveCrashReader() noexcept {
    CrashReaders.fetch_sub(1);
}

bool mayFreeRings() noexcept {
    return !Final.begun.load() && CrashReaders.load() == 0;
}

void publishBatch(int descriptor, iovec* pieces, int count) noexcept {
    BatchDescriptor.store(descriptor, std::memory_order_relaxed);
    BatchPieces.store(pieces, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    BatchCount.store(count, std::memory_order_relaxed);
}

void clearBatch() noexcept {
    BatchCount.store(0, std::memory_order_relaxed);
}

int takeBatchInFlight(iovec*& pieces, int& descriptor) noexcept {
    const int count = BatchCount.exchange(0, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pieces = BatchPieces.load(std::memory_order_relaxed);
    descriptor = BatchDescriptor.load(std::memory_order_relaxed);
    return descriptor >= 0 ? count : 0;
}

void sleepOneMillisecond() noexcept {
    const timespec oneMs{0, 1000000};
    nanosleep(&oneMs, nullptr);
}

void resetWriteStateAfterFork() noexcept {
    WriteLock::reset();
    CrashReaders.store(0);
    // A crash reporter that wrote the pending output and then forks (an
    // uploader): the final write was the parent's, the child's is to come.
    Final.begun.store(false);
    clearBatch();
}

} // namespace Vostrel::Log::detail
