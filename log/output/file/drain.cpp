#include "output/file/drain.h"

#include "output/file/pending_lines.h"
#include "output/file/writer_thread.h"
#include "output/write_whole.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits.h>
#include <mutex>
#include <new>
#include <vector>

namespace Vostrel::Log::detail {
namespace {

std::mutex WriteMutex;
// Who holds the write lock, told apart by an address each thread has of its
// own, so that a signal handler knows whether it interrupted the holder.
std::atomic<const void*> Owner{nullptr};
thread_local char ThreadIdentity;
const void* thisThread() noexcept {
    return &ThreadIdentity;
}

// Set when the final write begins: from then on no drain starts a write.
std::atomic<bool> Final{false};
// The crash writer at work. Two threads that fault at once write one after
// the other: the first writes every line, and may end the process as soon
// as it is done.
std::atomic<const void*> CrashWriter{nullptr};
// Crash writers walking the rings: while there are any, no ring is unmapped.
std::atomic<int> CrashReaders{0};

bool mayFreeRings() noexcept {
    return !Final.load() && CrashReaders.load() == 0;
}

void sleepOneMillisecond() noexcept {
    const timespec oneMs{0, 1000000};
    nanosleep(&oneMs, nullptr);
}

#if defined(IOV_MAX)
constexpr int MaxPieces = IOV_MAX;
#else
constexpr int MaxPieces = 1024;
#endif
// Enough per write for the kernel's cost per call to weigh little, small
// enough that room goes back to the threads often: a thread that waits for
// room waits for one batch.
constexpr std::size_t MaxBatchBytes = 64 * 1024;

void writeTo(const DrainTarget& target, iovec* pieces, int count) noexcept {
    if (count == 0) return;
    if (target.descriptor >= 0)
        writevWhole(target.descriptor, pieces, count);
    else if (target.stream)
        writeToCallerStream(*target.stream, pieces, count);
}

// Where a drain stands in one ring.
struct Cursor {
    PendingLines* lines;
    std::uint64_t at;    // the next record
    std::uint64_t limit; // the end of what was committed when the drain began
    std::int64_t stamp;  // of the record at `at`
};

// One drain's working state, kept from drain to drain so that a drain
// allocates only when more threads log than ever before. Never destroyed:
// the writer thread may drain while the process runs its exit handlers.
class Merge {
public:
    static Merge* instance() noexcept {
        static Merge* const state = new (std::nothrow) Merge;
        return state;
    }

    // The rings with lines pending, or false when there is no memory for them.
    bool gather() noexcept {
        try {
            cursors_.clear();
            order_.clear();
            for (PendingLines* lines = PendingLines::first(); lines; lines = lines->next()) {
                const std::uint64_t at = lines->taken();
                const std::uint64_t limit = lines->committed();
                if (at >= limit) continue;
                cursors_.push_back({lines, at, limit, lines->headAt(at).stamp});
                order_.push_back(static_cast<std::uint32_t>(cursors_.size() - 1));
            }
            return true;
        } catch (...) {
            return false;
        }
    }

    // Lines go out in the order they were logged, batch by batch; a heap over
    // the rings' next records spares scanning every ring for every line.
    void write(const DrainTarget& target) noexcept {
        const auto later = [this](std::uint32_t a, std::uint32_t b) {
            const Cursor& x = cursors_[a];
            const Cursor& y = cursors_[b];
            return x.stamp != y.stamp ? x.stamp > y.stamp : a > b;
        };
        std::make_heap(order_.begin(), order_.end(), later);
        while (!order_.empty() && !Final.load()) {
            int count = 0;
            std::size_t bytes = 0;
            while (!order_.empty() && count <= MaxPieces - 2 && bytes < MaxBatchBytes) {
                std::pop_heap(order_.begin(), order_.end(), later);
                Cursor& next = cursors_[order_.back()];
                const RecordHead head = next.lines->headAt(next.at);
                const std::uint64_t end = PendingLines::endOf(next.at, head);
                // A crash writer that interrupted this drain took the rest.
                const bool took = next.lines->take(next.at, end);
                if (took) {
                    count += next.lines->textAt(next.at, head, pieces_ + count);
                    bytes += head.size;
                    next.at = end;
                }
                if (took && next.at < next.limit) {
                    next.stamp = next.lines->headAt(next.at).stamp;
                    std::push_heap(order_.begin(), order_.end(), later);
                } else {
                    order_.pop_back();
                }
            }
            writeTo(target, pieces_, count);
            for (const Cursor& cursor : cursors_)
                cursor.lines->markWritten(cursor.at);
            roomGivenBack();
        }
    }

private:
    std::vector<Cursor> cursors_;
    std::vector<std::uint32_t> order_; // a heap of indices into cursors_
    iovec pieces_[MaxPieces];
};

// Without memory for the merge: ring after ring, each in its own order.
void writeUnmerged(const DrainTarget& target) noexcept {
    for (PendingLines* lines = PendingLines::first(); lines && !Final.load();
         lines = lines->next()) {
        const std::uint64_t limit = lines->committed();
        for (std::uint64_t at = lines->taken(); at < limit && !Final.load();) {
            const RecordHead head = lines->headAt(at);
            const std::uint64_t end = PendingLines::endOf(at, head);
            if (!lines->take(at, end)) break;
            iovec pieces[2];
            writeTo(target, pieces, lines->textAt(at, head, pieces));
            lines->markWritten(end);
            at = end;
        }
    }
    roomGivenBack();
}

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
                if (at < limit) cursors_[count_++] = {lines, at, limit, lines->headAt(at).stamp};
            }
            writeGroup();
        }
    }

private:
    static constexpr int MaxRings = 32;
    static constexpr int MaxPieces = 64;

    void writeGroup() noexcept {
        int pieceCount = 0;
        for (;;) {
            Cursor* earliest = nullptr;
            for (int i = 0; i < count_; ++i)
                if (cursors_[i].at < cursors_[i].limit &&
                    (!earliest || cursors_[i].stamp < earliest->stamp))
                    earliest = &cursors_[i];
            if (!earliest) break;
            const RecordHead head = earliest->lines->headAt(earliest->at);
            const std::uint64_t end = PendingLines::endOf(earliest->at, head);
            if (!earliest->lines->take(earliest->at, end)) {
                earliest->limit = earliest->at; // another writer has the rest
                continue;
            }
            if (pieceCount > MaxPieces - 2) {
                writevWhole(descriptor_, pieces_, pieceCount);
                pieceCount = 0;
            }
            pieceCount += earliest->lines->textAt(earliest->at, head, pieces_ + pieceCount);
            earliest->at = end;
            if (end < earliest->limit) earliest->stamp = earliest->lines->headAt(end).stamp;
        }
        writevWhole(descriptor_, pieces_, pieceCount);
    }

    int descriptor_;
    int count_ = 0;
    Cursor cursors_[MaxRings];
    iovec pieces_[MaxPieces];
};

} // namespace

void WriteLock::lock() noexcept {
    WriteMutex.lock();
    Owner.store(thisThread());
}

void WriteLock::unlock() noexcept {
    Owner.store(nullptr);
    WriteMutex.unlock();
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

void drainLocked(DrainTarget target) noexcept {
    if (Final.load()) return;
    Merge* merge = Merge::instance();
    if (merge && merge->gather())
        merge->write(target);
    else
        writeUnmerged(target);
    PendingLines::releaseDone(mayFreeRings);
}

void drainNow() noexcept {
    const WriteLockGuard locked;
    drainLocked(currentDrainTarget());
}

void drainThenWrite(const char* text, std::size_t size) noexcept {
    const WriteLockGuard locked;
    const DrainTarget target = currentDrainTarget();
    drainLocked(target);
    if (Final.load()) return;
    iovec piece{const_cast<char*>(text), size};
    writeTo(target, &piece, 1);
}

bool anyLinesPending() noexcept {
    for (PendingLines* lines = PendingLines::first(); lines; lines = lines->next())
        if (lines->taken() < lines->committed()) return true;
    return false;
}

void writeFinally(DrainTarget target) noexcept {
    if (!WriteLock::lockWithin(2000)) {
        writeForCrash();
        return;
    }
    drainLocked(target);
    Final.store(true);
    WriteLock::unlock();
}

// Waits, for at most two seconds and never for this very thread (a handler
// that interrupted it), until `holder` is free; gives who holds it then.
const void* waitForHolder(const std::atomic<const void*>& holder) noexcept {
    const void* owner = holder.load();
    for (int waited = 0; owner && owner != thisThread() && waited < 2000; ++waited) {
        sleepOneMillisecond();
        owner = holder.load();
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

void writeForCrash() noexcept {
    Final.store(true);
    const bool claimed = claimCrashWriting();
    // A drain in the middle of its write finishes it, unless it is stuck (a
    // stalled disk, a FIFO nobody reads) or it is this very thread.
    const void* owner = waitForHolder(Owner);
    const DrainTarget target = crashDrainTarget();
    // The kernel keeps whole writes to a regular file apart; on a pipe the
    // stuck write could be cut by ours, so its lines are left to it.
    const bool stuck = owner && owner != thisThread();
    if (target.descriptor >= 0 && (!stuck || isRegularFile(target.descriptor))) {
        CrashReaders.fetch_add(1);
        CrashMerge(target.descriptor).writeAll();
        CrashReaders.fetch_sub(1);
    }
    if (claimed) CrashWriter.store(nullptr);
}

bool isFinal() noexcept {
    return Final.load(std::memory_order_relaxed);
}

void resetDrainAfterFork() noexcept {
    // The parent's threads are gone in the child, the holder among them.
    new (&WriteMutex) std::mutex;
    Owner.store(nullptr);
    CrashReaders.store(0);
}

} // namespace Vostrel::Log::detail
