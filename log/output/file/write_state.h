// What the drains and the crash writer share, so that neither reaches into
// the other: where their lines go, the write lock and who holds it, whether
// the final write has begun, the batch a drain has under way, and the crash
// writers reading the rings.
#ifndef VOSTREL_LOG_OUTPUT_FILE_WRITE_STATE_H
#define VOSTREL_LOG_OUTPUT_FILE_WRITE_STATE_H

#include <sys/uio.h>

#include <cstdint>
#include <iosfwd>

namespace Vostrel::Log::detail {

class PendingLines;

// Where written lines go.
struct DrainTarget {
    int descriptor = -1;            // written with writev when not negative,
    std::ostream* stream = nullptr; // else this stream of the caller's, if any
    bool logFile = false;           // the log file's, checked before each batch
};

// The current output as a drain writes to it.
DrainTarget currentDrainTarget() noexcept;
// The same, read from a signal handler: a stream of the caller's is left out.
DrainTarget crashDrainTarget() noexcept;
// Hands text to a stream that the facility does not own, in the lock under
// which every line reaches it (the sink's).
void writeToCallerStream(std::ostream& out, const iovec* pieces, int count) noexcept;

// One drain at a time holds it. Its holder is told apart by an address each
// thread has of its own (thisThread), so that a signal handler knows whether
// it interrupted the holder.
class WriteLock {
public:
    static void lock() noexcept;
    static void unlock() noexcept;
    // Takes it unless that takes longer than `milliseconds`, or this thread
    // holds it already (a signal handler that interrupted its drain).
    static bool lockWithin(int milliseconds) noexcept;
    // Takes it only when it is free now.
    static bool tryLock() noexcept;
    // The holder's thisThread(), or null.
    static const void* holder() noexcept;
    // In a child after fork(): made afresh, since its holder is gone there.
    static void reset() noexcept;
};

class WriteLockGuard {
public:
    WriteLockGuard() noexcept { WriteLock::lock(); }
    ~WriteLockGuard() { WriteLock::unlock(); }
    WriteLockGuard(const WriteLockGuard&) = delete;
    WriteLockGuard& operator=(const WriteLockGuard&) = delete;
};

const void* thisThread() noexcept;

// Set when the final write begins (at exit, or a crash writer's): from then
// on no drain starts a write and new lines go nowhere.
void beginFinalWrite() noexcept;
bool isFinal() noexcept;

// Crash writers walking the rings: while there are any, no ring is unmapped.
void enterCrashReader() noexcept;
void leaveCrashReader() noexcept;
// Whether rings unlinked now may be given back: no crash writer walks them
// and no final write may still begin to.
bool mayFreeRings() noexcept;

// The batch that the holder of the write lock has taken from the rings and
// not yet written whole, with the descriptor it goes to. A crash writer that
// interrupted that drain on its own thread writes the rest first (a whole
// write empties each piece it writes), so that a line taken is a line
// written. Set only by the holder, read only on its own thread.
void publishBatch(int descriptor, iovec* pieces, int count) noexcept;
void clearBatch() noexcept;
// The rest of it, once: the count of its pieces (0 when there is none), and
// it is cleared.
int takeBatchInFlight(iovec*& pieces, int& descriptor) noexcept;

void sleepOneMillisecond() noexcept;

// Where a writer stands in one ring.
struct Cursor {
    PendingLines* lines;
    std::uint64_t at;    // the next record
    std::uint64_t limit; // the end of what was committed when the writer began
    std::int64_t stamp;  // of the record at `at`
};

// In a child after fork(): the parent's writers are gone, and its final
// write, if it had begun, was the parent's.
void resetWriteStateAfterFork() noexcept;

} // namespace Vostrel::Log::detail

#endif
