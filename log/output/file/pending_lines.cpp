#include "output/file/pending_lines.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Vostrel::Log::detail {

std::atomic<PendingLines*> PendingLines::All{nullptr};

static_assert(sizeof(PendingLines) <= PendingLines::BookkeepingRoom,
              "the bookkeeping must leave the records their room");

namespace {

// Only this thread appends to its ring; at its end the ring is left for the
// writer to give back.
struct ThreadSlot {
    PendingLines* lines = nullptr;
    ~ThreadSlot() {
        if (lines) lines->abandon();
    }
};
thread_local ThreadSlot Slot;

} // namespace

PendingLines* PendingLines::ofThisThread() noexcept {
    if (!Slot.lines) Slot.lines = make(RingSize::Small);
    return Slot.lines;
}

PendingLines* PendingLines::grown() noexcept {
    if (size_ == RingSize::Large) return nullptr;
    PendingLines* large = make(RingSize::Large);
    if (!large) return nullptr;
    large->lastStamp_ = lastStamp_;
    abandon();
    Slot.lines = large;
    return large;
}

void PendingLines::release() noexcept {
    const RingSize size = size_;
    this->~PendingLines();
    releaseRing(this, size, BookkeepingRoom);
}

PendingLines* PendingLines::ofThisThreadIfAny() noexcept {
    return Slot.lines;
}

PendingLines::PendingLines(RingSize size)
    : size_(size), capacity_(ringRecordRoom(size)), roomEnd_(capacity_) {}

PendingLines* PendingLines::make(RingSize size) noexcept {
    void* memory = allocateRing(size, BookkeepingRoom);
    if (!memory) return nullptr;
    auto* lines = new (memory) PendingLines(size);
    PendingLines* head = All.load(std::memory_order_relaxed);
    do {
        lines->next_.store(head, std::memory_order_relaxed);
    } while (!All.compare_exchange_weak(head, lines, std::memory_order_release,
                                        std::memory_order_relaxed));
    return lines;
}

void PendingLines::copyIn(std::uint64_t at, const void* from, std::size_t size) noexcept {
    const std::size_t offset = at & (capacity_ - 1);
    const std::size_t first = std::min<std::size_t>(size, capacity_ - offset);
    std::memcpy(records() + offset, from, first);
    if (first < size) std::memcpy(records(), static_cast<const char*>(from) + first, size - first);
}

void PendingLines::copyOut(std::uint64_t at, void* to, std::size_t size) const noexcept {
    const std::size_t offset = at & (capacity_ - 1);
    const std::size_t first = std::min<std::size_t>(size, capacity_ - offset);
    std::memcpy(to, records() + offset, first);
    if (first < size) std::memcpy(static_cast<char*>(to) + first, records(), size - first);
}

PendingLines::Appended PendingLines::append(std::int64_t stamp, const char* text,
                                            std::size_t size) noexcept {
    const std::uint64_t need = RecordHeadSize + size;
    if (need > ringRecordRoom(RingSize::Large)) return Appended::TooLong;
    if (end_ + need > roomEnd_) {
        roomEnd_ = written_.load(std::memory_order_acquire) + capacity_;
        if (end_ + need > roomEnd_) return Appended::Full;
    }
    // Increasing within the thread, also when the clock reads the same twice
    // or goes back, so that the merge keeps the thread's order across its
    // rings.
    if (stamp <= lastStamp_) stamp = lastStamp_ + 1;
    lastStamp_ = stamp;
    const auto size32 = static_cast<std::uint32_t>(size);
    copyIn(end_, &stamp, sizeof stamp);
    copyIn(end_ + sizeof stamp, &size32, sizeof size32);
    copyIn(end_ + RecordHeadSize, text, size);
    end_ += need;
    committed_.store(end_, std::memory_order_release);
    return Appended::Done;
}

RecordHead PendingLines::headAt(std::uint64_t at) const noexcept {
    RecordHead head{};
    copyOut(at, &head.stamp, sizeof head.stamp);
    copyOut(at + sizeof head.stamp, &head.size, sizeof head.size);
    return head;
}

int PendingLines::textAt(std::uint64_t at, const RecordHead& head, iovec pieces[2]) const noexcept {
    const std::size_t offset = (at + RecordHeadSize) & (capacity_ - 1);
    const std::size_t first = std::min<std::size_t>(head.size, capacity_ - offset);
    // The writers only read the records; writev takes them as they are.
    pieces[0] = {const_cast<char*>(records() + offset), first};
    if (first == head.size) return 1;
    pieces[1] = {const_cast<char*>(records()), head.size - first};
    return 2;
}

void PendingLines::markWritten(std::uint64_t upTo) noexcept {
    if (upTo > written_.load(std::memory_order_relaxed))
        written_.store(upTo, std::memory_order_release);
}

void PendingLines::releaseDone(bool (*mayFree)() noexcept) noexcept {
    // A crash writer may stand on a ring as it is unlinked: the ring keeps its
    // link to the rest, so that the walk goes on from there. The rings are
    // unlinked a batch at a time, and given back after each batch.
    constexpr std::size_t Batch = 64;
    for (std::size_t count = Batch; count == Batch;) {
        PendingLines* unlinked[Batch];
        count = 0;
        PendingLines* previous = nullptr;
        for (PendingLines* lines = first(); lines && count < Batch;) {
            PendingLines* following = lines->next();
            if (!lines->isDone()) {
                previous = lines;
                lines = following;
                continue;
            }
            unlink(previous, lines, following);
            unlinked[count++] = lines;
            lines = following;
        }
        if (count == 0 || !mayFree()) return;
        for (std::size_t i = 0; i < count; ++i)
            unlinked[i]->release();
    }
}

// New rings are only ever pushed at the head, so a ring further down is
// unlinked with one store; the head itself needs the swap, and when a new
// ring came first, the store after all.
void PendingLines::unlink(PendingLines*& previous, PendingLines* lines,
                          PendingLines* following) noexcept {
    if (previous) {
        previous->next_.store(following, std::memory_order_release);
        return;
    }
    PendingLines* expected = lines;
    if (All.compare_exchange_strong(expected, following, std::memory_order_acq_rel)) return;
    previous = first();
    while (previous->next() != lines)
        previous = previous->next();
    previous->next_.store(following, std::memory_order_release);
}

void PendingLines::forgetParentsLines(const PendingLines* forkingThreads) noexcept {
    for (PendingLines* lines = first(); lines; lines = lines->next()) {
        const std::uint64_t end = lines->committed_.load(std::memory_order_relaxed);
        lines->taken_.store(end, std::memory_order_relaxed);
        lines->written_.store(end, std::memory_order_relaxed);
        if (lines != forkingThreads) lines->abandon();
    }
}

} // namespace Vostrel::Log::detail
