// What the drains and the crash writers share: who holds the write lock,
// whether the final write has begun, and the crash writers at work.
#ifndef VOSTREL_LOG_OUTPUT_FILE_DRAIN_STATE_H
#define VOSTREL_LOG_OUTPUT_FILE_DRAIN_STATE_H

#include <atomic>
#include <cstdint>

namespace Vostrel::Log::detail {

class PendingLines;

// Who holds the write lock, told apart by an address each thread has of its
// own (thisThread), so that a signal handler knows whether it interrupted
// the holder.
extern std::atomic<const void*> Owner;
const void* thisThread() noexcept;
// Set when the final write begins: from then on no drain starts a write.
extern std::atomic<bool> Final;
// Crash writers walking the rings: while there are any, no ring is unmapped.
extern std::atomic<int> CrashReaders;

void sleepOneMillisecond() noexcept;

// Where a drain stands in one ring.
struct Cursor {
    PendingLines* lines;
    std::uint64_t at;    // the next record
    std::uint64_t limit; // the end of what was committed when the drain began
    std::int64_t stamp;  // of the record at `at`
};

} // namespace Vostrel::Log::detail

#endif
