// A thread's lines waiting for the log file: a ring of records that only its
// own thread appends to and that writers take from, with no lock between
// them. Positions count the bytes a ring has ever held, so that they only
// grow: [written, committed) is what its thread may not overwrite, and
// [taken, committed) is what no writer has taken yet. A writer takes each
// record with one compare-and-swap, so that a crash writer and the holder of
// the write lock never both write the same line, whichever interrupts the
// other.
#ifndef VOSTREL_LOG_OUTPUT_FILE_PENDING_LINES_H
#define VOSTREL_LOG_OUTPUT_FILE_PENDING_LINES_H

#include "output/file/ring_memory.h"

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Vostrel::Log::detail {

// What comes before each record's text.
struct RecordHead {
    std::int64_t stamp; // when it was logged, in 1/1024 microseconds of the system clock
    std::uint32_t size; // of the text
};
constexpr std::size_t RecordHeadSize = sizeof(std::int64_t) + sizeof(std::uint32_t);

class PendingLines {
public:
    // The bookkeeping's room before the records.
    static constexpr std::size_t BookkeepingRoom = 256;

    // The calling thread's ring, made small on its first line; null when no
    // memory can be had. At the thread's end the ring is abandoned, to be
    // given back once its lines are written.
    static PendingLines* ofThisThread() noexcept;
    // A small ring that is full gives way to a large one, which becomes the
    // calling thread's; the small one is abandoned, and its lines go first
    // since a thread's records are stamped in increasing order. Null when the
    // ring is large already or no memory can be had.
    PendingLines* grown() noexcept;
    // The same, without making one.
    static PendingLines* ofThisThreadIfAny() noexcept;
    // Every ring, newest first.
    static PendingLines* first() noexcept { return All.load(std::memory_order_acquire); }
    PendingLines* next() const noexcept { return next_.load(std::memory_order_acquire); }

    // Its own thread only. Full: not now, there is no room until lines are
    // written; TooLong: never, the record is larger than the ring.
    enum class Appended { Done, Full, TooLong };
    Appended append(std::int64_t stamp, const char* text, std::size_t size) noexcept;
    // Whether a line of `size` bytes fits now; its own thread only.
    bool hasRoomFor(std::size_t size) noexcept {
        roomEnd_ = written_.load(std::memory_order_acquire) + capacity_;
        return end_ + RecordHeadSize + size <= roomEnd_;
    }
    // More than half of a large ring waits to be written (a small one grows
    // instead). The room known to its thread says first, so that only a ring
    // that looks half full reads what the writer has given back.
    bool isHalfFull() noexcept {
        if (size_ == RingSize::Small || end_ + capacity_ / 2 < roomEnd_) return false;
        roomEnd_ = written_.load(std::memory_order_acquire) + capacity_;
        return end_ + capacity_ / 2 >= roomEnd_;
    }

    // For writers.
    std::uint64_t committed() const noexcept { return committed_.load(std::memory_order_acquire); }
    std::uint64_t taken() const noexcept { return taken_.load(std::memory_order_acquire); }
    std::uint64_t written() const noexcept { return written_.load(std::memory_order_acquire); }
    RecordHead headAt(std::uint64_t at) const noexcept;
    static std::uint64_t endOf(std::uint64_t at, const RecordHead& head) noexcept {
        return at + RecordHeadSize + head.size;
    }
    // Takes the record at `at` for the caller; false when another writer has.
    bool take(std::uint64_t at, std::uint64_t end) noexcept {
        return taken_.compare_exchange_strong(at, end, std::memory_order_acq_rel);
    }
    // The record's text as one or two pieces (it may wrap); gives how many.
    int textAt(std::uint64_t at, const RecordHead& head, iovec pieces[2]) const noexcept;
    // Gives the room up to `upTo` back to its thread. One writer at a time:
    // the holder of the write lock.
    void markWritten(std::uint64_t upTo) noexcept;

    bool isAbandoned() const noexcept { return abandoned_.load(std::memory_order_acquire); }
    void abandon() noexcept { abandoned_.store(true, std::memory_order_release); }
    bool isDone() const noexcept {
        return isAbandoned() && written() == committed_.load(std::memory_order_acquire);
    }

    // Unlinks the abandoned rings whose lines are all written and gives their
    // memory back, if `mayFree` says so once they are unlinked (a crash writer
    // may still read them). The holder of the write lock only.
    static void releaseDone(bool (*mayFree)() noexcept) noexcept;

    // In a child after fork(): the lines pending at the fork are the parent's
    // to write. Only the forking thread lives on, so every other ring is
    // abandoned.
    static void forgetParentsLines(const PendingLines* forkingThreads) noexcept;

    PendingLines(const PendingLines&) = delete;
    PendingLines& operator=(const PendingLines&) = delete;

private:
    explicit PendingLines(RingSize size);
    ~PendingLines() = default;
    static PendingLines* make(RingSize size) noexcept;
    void release() noexcept;
    static void unlink(PendingLines*& previous, PendingLines* lines,
                       PendingLines* following) noexcept;
    void copyIn(std::uint64_t at, const void* from, std::size_t size) noexcept;
    void copyOut(std::uint64_t at, void* to, std::size_t size) const noexcept;
    char* records() noexcept { return reinterpret_cast<char*>(this) + BookkeepingRoom; }
    const char* records() const noexcept {
        return reinterpret_cast<const char*>(this) + BookkeepingRoom;
    }

    static std::atomic<PendingLines*> All;

    const RingSize size_;
    const std::uint64_t capacity_; // of the records: a power of two
    // Its thread's: where the next record goes, the room known to be free,
    // and the stamp of its last record.
    std::uint64_t end_ = 0;
    std::uint64_t roomEnd_;
    std::int64_t lastStamp_ = 0;
    std::atomic<bool> abandoned_{false};
    std::atomic<PendingLines*> next_{nullptr};
    alignas(64) std::atomic<std::uint64_t> committed_{0};
    alignas(64) std::atomic<std::uint64_t> taken_{0};
    std::atomic<std::uint64_t> written_{0};
    // The records follow.
};

} // namespace Vostrel::Log::detail

#endif
