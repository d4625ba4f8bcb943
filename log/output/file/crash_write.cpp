// The crash writer: a signal handler's write of the lines no drain has taken,
// without a lock, merged on its own stack (crash_write.h).
#include "output/file/crash_write.h"

#include "output/file/pending_lines.h"
#include "output/file/write_state.h"
#include "output/write_whole.h"
#include "services/test_hooks.h"

#include <sys/stat.h>

namespace Vostrel::Log::detail {
namespace {

// The crash writer at work. Two threads that fault at once write one after
// the other: the first writes every line, and may end the process as soon
// as it is done.
std::atomic<const void*> CrashWriter{nullptr};

bool isRegularFile(int descriptor) noexcept {
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

// A crash writer's merge, on its own stack: a few rings at a time, each
// round taking the earliest record among them.
class CrashMerge {
public:
    explicit CrashMerge(int descriptor) : descriptor_(descriptor) {}

    void writeAll() noexcept {
        PendingLines* lines = PendingLines::first();
        while (lines) {
            count_ = 0;
            for (; lines && count_ < MaxRings; lines = lines->next()) {
                const std::uint64_t at = lines->taken();
                const std::uint64_t limit = lines->committed();
                if (at < limit) cursors_[count_++] = {lines, at, limit, lines->recordAt(at).stamp};
            }
            writeGroup();
        }
    }

private:
    static constexpr int MaxRings = 32;

    // As a drain orders them: by the microsecond, then the older ring.
    static bool comesFirst(const Cursor& one, const Cursor& other) noexcept {
        const std::int64_t time = microsecondOf(one.stamp), otherTime = microsecondOf(other.stamp);
        return time != otherTime ? time < otherTime : one.lines->age() < other.lines->age();
    }
    static constexpr int MaxPieces = 64;

    void writeGroup() noexcept {
        int pieceCount = 0;
        for (;;) {
            Cursor* earliest = nullptr;
            for (int i = 0; i < count_; ++i)
                if (cursors_[i].at < cursors_[i].limit &&
                    (!earliest || comesFirst(cursors_[i], *earliest)))
                    earliest = &cursors_[i];
            if (!earliest) break;
            const std::uint64_t end = earliest->at + 1;
            test_hooks::reach(test_hooks::BeforeCrashTake);
            if (!earliest->lines->take(earliest->at, end)) {
                earliest->limit = earliest->at; // another writer has the rest
                continue;
            }
            if (pieceCount > MaxPieces - 2) {
                writevWhole(descriptor_, pieces_, pieceCount);
                pieceCount = 0;
            }
            pieceCount += earliest->lines->textsOf(earliest->at, end, pieces_ + pieceCount);
            earliest->at = end;
            if (end < earliest->limit) earliest->stamp = earliest->lines->recordAt(end).stamp;
        }
        writevWhole(descriptor_, pieces_, pieceCount);
    }

    int descriptor_;
    int count_ = 0;
    Cursor cursors_[MaxRings];
    iovec pieces_[MaxPieces];
};

// Waits, for at most two seconds and never for this very thread (a handler
// that interrupted it), until the write lock is free; gives who holds it then.
const void* waitForHolder() noexcept {
    const void* owner = WriteLock::holder();
    for (int waited = 0; owner && owner != thisThread() && waited < 2000; ++waited) {
        sleepOneMillisecond();
        owner = WriteLock::holder();
    }
    return owner;
}

bool claimCrashWriting() noexcept {
    for (int waited = 0;; ++waited) {
        const void* expected = nullptr;
        if (CrashWriter.compare_exchange_strong(expected, thisThread())) return true;
        if (expected == thisThread() || waited == 2000) return false;
        sleepOneMillisecond();
    }
}

} // namespace

void writeForCrash() noexcept {
    beginFinalWrite();
    const bool claimed = claimCrashWriting();
    // A drain in the middle of its write finishes it, unless it is stuck (a
    // stalled disk, a FIFO nobody reads) or it is this very thread.
    const void* owner = waitForHolder();
    const DrainTarget target = crashDrainTarget();
    // The kernel keeps whole writes to a regular file apart; on a pipe the
    // stuck write could be cut by ours, so its lines are left to it.
    const bool stuck = owner && owner != thisThread();
    if (target.descriptor >= 0 && (!stuck || isRegularFile(target.descriptor))) {
        enterCrashReader();
        CrashMerge(target.descriptor).writeAll();
        leaveCrashReader();
    }
    if (claimed) CrashWriter.store(nullptr);
}

} // namespace Vostrel::Log::detail
