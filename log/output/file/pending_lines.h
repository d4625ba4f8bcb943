// A thread's lines waiting for the log file: a ring that only its own thread
// appends to and that writers take from, with no lock between them.
//
// A ring holds a table of records (when each line was logged, where its text
// starts and how long it is) and, apart from it, the texts one after the
// other, so that a run of a thread's lines goes out in one piece. Records are
// counted from the ring's first, so that counts only grow: [written,
// committed) is what its thread may not overwrite, and [taken, committed) is
// what no writer has taken yet. A writer takes a run of records with one
// compare-and-swap, so that a crash writer and the holder of the write lock
// never both write the same line, whichever interrupts the other.
#ifndef VOSTREL_LOG_OUTPUT_FILE_PENDING_LINES_H
#define VOSTREL_LOG_OUTPUT_FILE_PENDING_LINES_H

#include "output/file/ring_memory.h"

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Vostrel::Log::detail {

// One line's record.
struct Record {
    std::int64_t stamp;     // when it was logged, in 1/1024 microseconds of the system clock
    std::uint64_t textFrom; // where its text starts, counted over the ring's texts
    std::uint64_t size;     // of its text
};

// The microsecond of the system clock that a stamp comes from; below it, a
// stamp only orders the lines of one thread.
constexpr std::int64_t StampsPerMicrosecond = 1024;
inline std::int64_t microsecondOf(std::int64_t stamp) {
    return stamp / StampsPerMicrosecond;
}

class PendingLines {
public:
    // The bookkeeping's room before the records.
    static constexpr std::size_t BookkeepingRoom = 256;

    // The calling thread's ring, made small on its first line; null when no
    // memory can be had, and once the thread's end has abandoned its ring
    // (its later lines are written through). At the thread's end the ring is
    // abandoned, to be given back once its lines are written.
    static PendingLines* ofThisThread() noexcept;
    // The same, without making one.
    static PendingLines* ofThisThreadIfAny() noexcept;
    // A ring that is full gives way to a larger one (see RingSize), which
    // becomes the calling thread's; the full one is abandoned, and its lines
    // go first since a thread's records are stamped in increasing order. The
    // larger one is the ring the writer made ready, when it did (so that the
    // statement maps nothing). Null when the ring is of the largest size
    // already or no memory can be had.
    PendingLines* grown() noexcept;
    // For the writer, under the write lock: makes the next larger ring, with
    // its pages faulted in, ready for this ring's thread to move into when
    // this one runs full. A ring made ready and never moved into goes when
    // this one is abandoned (its thread's end). False when there is no memory
    // for it, or none is needed: one is ready, the ring is of the largest
    // size, or abandoned.
    bool makeLargerReady() noexcept;
    bool hasLargerReady() const noexcept;
    // Whether the ring is of the largest size, which no ring grows beyond:
    // when it is not, a null grown() means no memory.
    bool isLargest() const noexcept { return size_ == RingSize::Huge; }
    // Every ring, newest first.
    static PendingLines* first() noexcept { return All.load(std::memory_order_acquire); }
    PendingLines* next() const noexcept { return next_.load(std::memory_order_acquire); }

    // Its own thread only. Full: not now, there is no room until lines are
    // written; TooLong: never, the text is larger than the largest ring's.
    enum class Appended { Done, Full, TooLong };
    Appended append(std::int64_t stamp, const char* text, std::size_t size) noexcept;
    // Whether half the ring is free again.
    bool isHalfFree() const noexcept;
    // Its thread sleeps until half the ring is free, for at most
    // `microseconds`: a drain that gives that room back wakes it
    // (wakeIfHalfFree), and no other drain, nor any other ring's, does. It may
    // return early; the caller looks again.
    void sleepUntilHalfFree(int microseconds) noexcept;
    // For a drain that gave room back: wakes its thread if it sleeps and half
    // the ring is free.
    void wakeIfHalfFree() noexcept;
    // Three quarters of a large ring wait to be written and no larger ring is
    // ready to move into: the writer is to drain now rather than at its
    // window's end (a small ring grows instead). The room known to its thread
    // says first, so that only a ring that looks that full reads what the
    // writer has given back.
    bool isNearlyFull() noexcept;
    // For a writer: the share of the ring that waits to be written, of its
    // table or of its texts, whichever is fuller (0 to 1).
    double waitingShare() const noexcept;
    RingSize size() const noexcept { return size_; }

    // For writers.
    std::uint64_t committed() const noexcept { return committed_.load(std::memory_order_acquire); }
    std::uint64_t taken() const noexcept { return taken_.load(std::memory_order_acquire); }
    std::uint64_t written() const noexcept { return written_.load(std::memory_order_acquire); }
    // Rings are numbered as they are made: of two records of one
    // microsecond, the one of the older ring goes first, so that a thread's
    // lines keep their order when it moves to a larger ring.
    std::uint64_t age() const noexcept { return age_; }
    const Record& recordAt(std::uint64_t index) const noexcept {
        return table()[index & (records_ - 1)];
    }
    // Takes the records [from, to) for the caller; false when another writer
    // took the one at `from` first.
    bool take(std::uint64_t from, std::uint64_t to) noexcept {
        return taken_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
    }
    // The texts of the records [from, to) as one or two pieces (they may wrap
    // around the end); gives how many.
    int textsOf(std::uint64_t from, std::uint64_t to, iovec pieces[2]) const noexcept;
    // Gives the room of the records before `upTo` back to its thread. One
    // writer at a time: the holder of the write lock.
    void markWritten(std::uint64_t upTo) noexcept;

    bool isAbandoned() const noexcept { return abandoned_.load(std::memory_order_acquire); }
    // With the ring made ready for its thread, if any.
    void abandon() noexcept;
    bool isDone() const noexcept {
        return isAbandoned() && written() == committed_.load(std::memory_order_acquire);
    }

    // Unlinks the abandoned rings whose lines are all written and gives their
    // memory back, if `mayFree` says so once they are unlinked (a crash writer
    // may still read them). The holder of the write lock only.
    static void releaseDone(bool (*mayFree)() noexcept) noexcept;

    // In a child after fork(): the lines pending at the fork are the parent's
    // to write. Only the forking thread lives on, so every other ring is
    // abandoned, the one made ready for it too.
    static void forgetParentsLines(const PendingLines* forkingThreads) noexcept;

    PendingLines(const PendingLines&) = delete;
    PendingLines& operator=(const PendingLines&) = delete;

private:
    PendingLines(RingSize size, std::uint64_t age);
    ~PendingLines() = default;
    static PendingLines* make(RingSize size, bool faultedIn = false) noexcept;
    static RingSize largerThan(RingSize size) noexcept {
        return size == RingSize::Small ? RingSize::Large : RingSize::Huge;
    }
    void release() noexcept;
    static void unlink(PendingLines*& previous, PendingLines* lines,
                       PendingLines* following) noexcept;
    void refreshRoom() noexcept;
    PendingLines* takeLarger(PendingLines* leaving) noexcept;

    Record* table() noexcept {
        return reinterpret_cast<Record*>(reinterpret_cast<char*>(this) + BookkeepingRoom);
    }
    const Record* table() const noexcept {
        return reinterpret_cast<const Record*>(reinterpret_cast<const char*>(this) +
                                               BookkeepingRoom);
    }
    char* texts() noexcept { return reinterpret_cast<char*>(table() + records_); }
    const char* texts() const noexcept { return reinterpret_cast<const char*>(table() + records_); }

    static std::atomic<PendingLines*> All;

    const RingSize size_;
    const std::uint64_t age_;
    const std::uint64_t records_;  // in the table: a power of two
    const std::uint64_t textRoom_; // of the texts: a power of two
    std::atomic<bool> abandoned_{false};
    // 1 while its thread sleeps for room: the word it sleeps on.
    std::atomic<std::uint32_t> sleepsForRoom_{0};
    std::atomic<PendingLines*> next_{nullptr};
    // Made ready by the writer; once the ring is abandoned, a mark that
    // takes none any more.
    std::atomic<PendingLines*> larger_{nullptr};
    // Its thread's: the next record, where its text goes, the room known to
    // be free in both, and the stamp of its last record. On a line apart
    // from the ring's shape above, which a drain reads for every run.
    alignas(64) std::uint64_t end_ = 0;
    std::uint64_t textEnd_ = 0;
    std::uint64_t roomEnd_;
    std::uint64_t textRoomEnd_;
    std::int64_t lastStamp_ = 0;
    alignas(64) std::atomic<std::uint64_t> committed_{0};
    // Read by its thread for room, written by a drain once a batch.
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> writtenText_{0}; // where the texts of the written records end
    // The writers' own, on a line of its own: a drain takes a run at a time,
    // and each take would otherwise wait for the line to come back from the
    // thread's core, which reads the room given back for every line once its
    // ring is nearly full.
    alignas(64) std::atomic<std::uint64_t> taken_{0};
    // The table of records follows, then the texts.
};

} // namespace Vostrel::Log::detail

#endif
