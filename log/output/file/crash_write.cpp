// The crash writer: a signal handler's write of the lines no drain has taken,
// without a lock, merged on its own stack (crash_write.h).
#include "output/file/crash_write.h"

#include "output/crash_output.h"
#include "output/file/file_descriptor.h"
#include "output/file/pending_lines.h"
#include "output/file/write_state.h"
#include "output/standard_error.h"
#include "output/write_whole.h"
#include "process_state.h"
#include "services/test_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

namespace Vostrel::Log::detail {
namespace {

// The crash writer at work. Two threads that fault at once write one after
// the other: the first writes every line, and may end the process as soon
// as it is done.
std::atomic<const void*> CrashWriter{nullptr};

// How long a crash writer waits for a drain to finish its write.
constexpr int HolderWaitMilliseconds = 2000;

bool isRegularFile(int descriptor) noexcept {
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

// A crash writer's merge, on its own stack: a few rings at a time, each
// round taking the earliest record among them.
class CrashMerge {
public:
    // A merge under the write lock gives the room of what it wrote back to
    // the threads, as a drain does; one without the lock leaves that to the
    // next drain.
    enum class Room { GivenBack, LeftToTheDrains };

    CrashMerge(int descriptor, Room room) : descriptor_(descriptor), room_(room) {}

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
                writevBounded(descriptor_, pieces_, pieceCount);
                pieceCount = 0;
            }
            pieceCount += earliest->lines->textsOf(earliest->at, end, pieces_ + pieceCount);
            earliest->at = end;
            if (end < earliest->limit) earliest->stamp = earliest->lines->recordAt(end).stamp;
        }
        writevBounded(descriptor_, pieces_, pieceCount);
        if (room_ == Room::GivenBack)
            for (int i = 0; i < count_; ++i)
                cursors_[i].lines->markWritten(cursors_[i].at);
    }

    int descriptor_;
    Room room_;
    int count_ = 0;
    Cursor cursors_[MaxRings];
    iovec pieces_[MaxPieces];
};

// Waits, for at most two seconds and never for this very thread (a handler
// that interrupted it), until the write lock is free; gives who holds it then.
// A holder that was waited for in vain is not waited for again: each line of
// the description would wait the whole bound once more.
const void* waitForHolder() noexcept {
    static std::atomic<const void*> WaitedInVain{nullptr};
    const void* owner = WriteLock::holder();
    if (owner && owner == WaitedInVain.load()) return owner;
    for (int waited = 0; owner && owner != thisThread() && waited < HolderWaitMilliseconds;
         ++waited) {
        sleepOneMillisecond();
        owner = WriteLock::holder();
    }
    if (owner && owner != thisThread()) WaitedInVain.store(owner);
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

// What a drain on this very thread had taken and not yet written when the
// signal came: the rest of it goes first, once.
void writeRestOfBatch() noexcept {
    iovec* pieces = nullptr;
    int descriptor = -1;
    const int count = takeBatchInFlight(pieces, descriptor);
    if (count > 0) writevBounded(descriptor, pieces, count);
}

void writeUntaken(int descriptor, CrashMerge::Room room) noexcept {
    enterCrashReader();
    CrashMerge(descriptor, room).writeAll();
    leaveCrashReader();
}

} // namespace

void writeForCrash() noexcept {
    beginFinalWrite();
    leaveShortWriteOfThisThread();
    const bool claimed = claimCrashWriting();
    // A drain in the middle of its write finishes it, unless it is stuck (a
    // stalled disk, a FIFO nobody reads) or it is this very thread.
    const void* owner = waitForHolder();
    const DrainTarget target = crashDrainTarget();
    // The kernel keeps whole writes to a regular file apart; on a pipe the
    // stuck write could be cut by ours, so its lines are left to it.
    const bool stuck = owner && owner != thisThread();
    if (owner == thisThread()) writeRestOfBatch();
    if (target.descriptor >= 0 && (!stuck || isRegularFile(target.descriptor)))
        writeUntaken(target.descriptor, CrashMerge::Room::LeftToTheDrains);
    if (claimed) CrashWriter.store(nullptr);
}

void writeBeforeHandler() noexcept {
    if (isFinal()) return;
    const int descriptor = crashDrainTarget().descriptor;
    if (descriptor < 0) return;
    // This thread's own drain, interrupted, writes what it took when the
    // handler returns; the lines no drain took go now.
    if (WriteLock::holder() == thisThread()) {
        writeUntaken(descriptor, CrashMerge::Room::LeftToTheDrains);
        return;
    }
    // Under the lock, so that no drain starting meanwhile gives back the room
    // of lines still being written here; a stuck drain keeps its lines.
    if (!WriteLock::lockWithin(HolderWaitMilliseconds)) return;
    writeUntaken(descriptor, CrashMerge::Room::GivenBack);
    WriteLock::unlock();
}

bool writeCrashLine(const char* text, std::size_t size) noexcept {
    const bool ownFile = OwnedFileStream.load(std::memory_order_acquire) != nullptr;
    if (ownFile) {
        // After the log file's pending lines.
        writeForCrash();
        // A file that lost its descriptor writes to standard error, which
        // gets the line below.
        const int descriptor = logFileDescriptor();
        if (descriptor > STDERR_FILENO) writeLineBounded(descriptor, text, size);
    }
    writeLineBounded(STDERR_FILENO, text, size);
    return ownFile;
}

} // namespace Vostrel::Log::detail
