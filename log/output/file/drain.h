// Writing the threads' pending lines: merged in the order they were logged,
// taken record by record, and written with writev straight from the rings.
//
// One drain at a time holds the write lock: the writer thread, or a thread
// whose line must be on disk by the end of its statement. A crash writer
// takes no lock: it takes the records that no drain has taken, so that no
// line is written twice, and once it has begun no drain starts a new write.
#ifndef VOSTREL_LOG_OUTPUT_FILE_DRAIN_H
#define VOSTREL_LOG_OUTPUT_FILE_DRAIN_H

#include <sys/uio.h>

#include <cstddef>
#include <iosfwd>

namespace Vostrel::Log::detail {

// Where drained lines go.
struct DrainTarget {
    int descriptor = -1;            // written with writev when not negative,
    std::ostream* stream = nullptr; // else this stream of the caller's, if any
};

// The current output as a drain writes to it (the file output says).
DrainTarget currentDrainTarget() noexcept;
// The same, read from a signal handler: a stream of the caller's is left out.
DrainTarget crashDrainTarget() noexcept;
// Hands text to a stream that the facility does not own, in the lock under
// which every line reaches it (the sink's).
void writeToCallerStream(std::ostream& out, const iovec* pieces, int count) noexcept;

class WriteLock {
public:
    static void lock() noexcept;
    static void unlock() noexcept;
    // Takes it unless that takes longer than `milliseconds`, or this thread
    // holds it already (a signal handler that interrupted its drain).
    static bool lockWithin(int milliseconds) noexcept;
    // Takes it only when it is free now.
    static bool tryLock() noexcept;
};

class WriteLockGuard {
public:
    WriteLockGuard() noexcept { WriteLock::lock(); }
    ~WriteLockGuard() { WriteLock::unlock(); }
    WriteLockGuard(const WriteLockGuard&) = delete;
    WriteLockGuard& operator=(const WriteLockGuard&) = delete;
};

// Under the write lock: writes every line pending now to `target`; writes
// nothing once the final write has begun.
void drainLocked(DrainTarget target) noexcept;
// Takes the write lock and drains to the current output.
void drainNow() noexcept;
// The same, then `text`, which no ring holds (it is longer than a ring).
void drainThenWrite(const char* text, std::size_t size) noexcept;
// Whether any ring holds lines that no writer has taken yet.
bool anyLinesPending() noexcept;

// The final write: every pending line to `target`, and then no drain writes
// again. Under the write lock when it can be had within a bound, else as a
// crash writes.
void writeFinally(DrainTarget target) noexcept;
// Whether the final write has begun: lines logged from then on go nowhere.
bool isFinal() noexcept;

// In a child after fork(): the write lock afresh.
void resetDrainAfterFork() noexcept;

} // namespace Vostrel::Log::detail

#endif
