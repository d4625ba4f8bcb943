// A thread's ring of pending lines: appended by its thread, taken by the
// writers, given back once written (pending_lines.h).
#include "output/file/pending_lines.h"

#include "platform/platform.h"
#include "services/fences.h"
#include "services/thread_end.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Vostrel::Log::detail {

std::atomic<PendingLines*> PendingLines::All{nullptr};

static_assert(sizeof(PendingLines) <= PendingLines::BookkeepingRoom,
              "the bookkeeping must leave the records their room");

namespace {

// What larger_ holds once its ring is abandoned.
char AbandonedMark;
PendingLines* noneAnyMore() noexcept {
    return reinterpret_cast<PendingLines*>(&AbandonedMark);
}

// Only this thread appends to its ring; at its end the ring is left for the
// writer to give back, and the thread has none from then on: a line logged
// later in its end (a pthread_key destructor that runs after this one) would
// land in memory that the writer may have given back already.
struct ThreadSlot {
    PendingLines* lines = nullptr;
    bool ended = false;
};
thread_local ThreadSlot Slot;

ThreadEndAction AbandonAtThreadEnd([](void* lines) {
    static_cast<PendingLines*>(lines)->abandon();
    if (Slot.lines == lines) Slot.lines = nullptr;
    Slot.ended = true;
});

// The thread's ring from now on, abandoned when the thread ends. Without
// room for that action the ring goes at once after this line: abandoned,
// so that it is given back once written, and the next line makes another.
void ownRing(PendingLines* lines) noexcept {
    Slot.lines = lines;
    if (lines && !AbandonAtThreadEnd.set(lines)) {
        lines->abandon();
        Slot.lines = nullptr;
    }
}

constexpr std::size_t bytesOf(RingSize size) {
    return PendingLines::BookkeepingRoom + ringLayout(size).records * sizeof(Record) +
           ringLayout(size).textRoom;
}

} // namespace

PendingLines::PendingLines(RingSize size, std::uint64_t age)
    : size_(size), age_(age), records_(ringLayout(size).records),
      textRoom_(ringLayout(size).textRoom), roomEnd_(records_), textRoomEnd_(textRoom_) {}

PendingLines* PendingLines::ofThisThread() noexcept {
    if (Slot.lines) return Slot.lines;
    // Past its end step a thread gets no ring that nothing would abandon.
    if (Slot.ended) return nullptr;
    PendingLines* lines = make(RingSize::Small);
    ownRing(lines);
    return lines;
}

PendingLines* PendingLines::ofThisThreadIfAny() noexcept {
    return Slot.lines;
}

PendingLines* PendingLines::grown() noexcept {
    if (size_ == RingSize::Huge) return nullptr;
    PendingLines* larger = takeLarger(nullptr);
    if (!larger) larger = make(largerThan(size_));
    if (!larger) return nullptr;
    larger->lastStamp_ = lastStamp_;
    abandon();
    ownRing(larger);
    return larger;
}

// The writer's offer and the thread's end (abandon) meet on larger_ alone:
// once the ring is marked abandoned it may be given back at once, so its
// thread touches nothing of it after the mark, and a ring made ready too
// late finds the end's mark there instead of nothing.
bool PendingLines::makeLargerReady() noexcept {
    if (size_ == RingSize::Huge || isAbandoned() ||
        larger_.load(std::memory_order_relaxed) != nullptr)
        return false;
    PendingLines* larger = make(largerThan(size_), true);
    if (!larger) return false;
    PendingLines* none = nullptr;
    if (larger_.compare_exchange_strong(none, larger, std::memory_order_acq_rel)) return true;
    larger->abandon(); // empty: given back with the next abandoned rings
    return false;
}

bool PendingLines::hasLargerReady() const noexcept {
    PendingLines* ready = larger_.load(std::memory_order_relaxed);
    return ready && ready != noneAnyMore();
}

// The ring made ready, if any, and `leaving` in its place; none once the
// ring is abandoned.
PendingLines* PendingLines::takeLarger(PendingLines* leaving) noexcept {
    PendingLines* ready = larger_.load(std::memory_order_acquire);
    while (ready != noneAnyMore() &&
           !larger_.compare_exchange_weak(ready, leaving, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
    }
    return ready == noneAnyMore() ? nullptr : ready;
}

void PendingLines::abandon() noexcept {
    if (PendingLines* unused = takeLarger(noneAnyMore())) unused->abandon();
    abandoned_.store(true, std::memory_order_release);
}

PendingLines* PendingLines::make(RingSize size, bool faultedIn) noexcept {
    void* memory =
        faultedIn ? allocateFaultedInRing(size, bytesOf(size)) : allocateRing(size, bytesOf(size));
    if (!memory) return nullptr;
    static std::atomic<std::uint64_t> Made{0};
    auto* lines = new (memory) PendingLines(size, Made.fetch_add(1, std::memory_order_relaxed));
    PendingLines* head = All.load(std::memory_order_relaxed);
    do {
        lines->next_.store(head, std::memory_order_relaxed);
    } while (!All.compare_exchange_weak(head, lines, std::memory_order_release,
                                        std::memory_order_relaxed));
    return lines;
}

void PendingLines::release() noexcept {
    const RingSize size = size_;
    this->~PendingLines();
    releaseRing(this, size, bytesOf(size));
}

void PendingLines::refreshRoom() noexcept {
    // The text first: it is given back before the records that held it.
    textRoomEnd_ = writtenText_.load(std::memory_order_acquire) + textRoom_;
    roomEnd_ = written_.load(std::memory_order_acquire) + records_;
}

// Read from the counts the writers publish, so that its thread and a drain
// judge alike.
bool PendingLines::isHalfFree() const noexcept {
    const std::uint64_t end = committed();
    const std::uint64_t done = written();
    if (end - done > records_ / 2) return false;
    if (end == done) return true;
    const Record& last = recordAt(end - 1);
    return last.textFrom + last.size - writtenText_.load(std::memory_order_acquire) <=
           textRoom_ / 2;
}

// The thread says it sleeps, then looks; a drain gives room back, then looks
// whether the thread sleeps: with a full fence between on both sides, one of
// them sees the other's step, so that no wake-up is lost. The futex compares
// the word with the sleep, so a wake-up that comes first makes it return at
// once.
void PendingLines::sleepUntilHalfFree(int microseconds) noexcept {
    sleepsForRoom_.store(1, std::memory_order_relaxed);
    fullFence();
    if (!isHalfFree()) Platform::waitWhileEqual(sleepsForRoom_, 1, microseconds);
    sleepsForRoom_.store(0, std::memory_order_relaxed);
}

void PendingLines::wakeIfHalfFree() noexcept {
    fullFence();
    if (sleepsForRoom_.load(std::memory_order_relaxed) == 0 || !isHalfFree()) return;
    sleepsForRoom_.store(0, std::memory_order_relaxed);
    Platform::wakeWaiters(sleepsForRoom_);
}

bool PendingLines::isNearlyFull() noexcept {
    if (size_ == RingSize::Small) return false;
    const auto nearlyFull = [this] {
        return end_ + records_ / 4 >= roomEnd_ || textEnd_ + textRoom_ / 4 >= textRoomEnd_;
    };
    if (!nearlyFull()) return false;
    refreshRoom();
    return nearlyFull() && !hasLargerReady();
}

double PendingLines::waitingShare() const noexcept {
    const std::uint64_t end = committed();
    const std::uint64_t done = written();
    if (end == done) return 0;
    const Record& last = recordAt(end - 1);
    const double records = static_cast<double>(end - done) / static_cast<double>(records_);
    const double text = static_cast<double>(last.textFrom + last.size -
                                            writtenText_.load(std::memory_order_acquire)) /
                        static_cast<double>(textRoom_);
    return std::max(records, text);
}

PendingLines::Appended PendingLines::append(std::int64_t stamp, const char* text,
                                            std::size_t size) noexcept {
    if (size > ringLayout(RingSize::Huge).textRoom) return Appended::TooLong;
    if (end_ >= roomEnd_ || textEnd_ + size > textRoomEnd_) {
        refreshRoom();
        if (end_ >= roomEnd_ || textEnd_ + size > textRoomEnd_) return Appended::Full;
    }
    // Increasing within the thread, also when the clock reads the same twice
    // or goes back, so that the merge keeps the thread's order across its
    // rings.
    if (stamp <= lastStamp_) stamp = lastStamp_ + 1;
    lastStamp_ = stamp;
    const std::size_t offset = textEnd_ & (textRoom_ - 1);
    const std::size_t first = std::min<std::size_t>(size, textRoom_ - offset);
    std::memcpy(texts() + offset, text, first);
    if (first < size) std::memcpy(texts(), text + first, size - first);
    table()[end_ & (records_ - 1)] = {stamp, textEnd_, size};
    textEnd_ += size;
    committed_.store(++end_, std::memory_order_release);
    return Appended::Done;
}

int PendingLines::textsOf(std::uint64_t from, std::uint64_t to, iovec pieces[2]) const noexcept {
    const Record& last = recordAt(to - 1);
    const std::uint64_t start = recordAt(from).textFrom;
    const std::size_t size = last.textFrom + last.size - start;
    const std::size_t offset = start & (textRoom_ - 1);
    const std::size_t first = std::min<std::size_t>(size, textRoom_ - offset);
    // The writers only read the texts; writev takes them as they are.
    pieces[0] = {const_cast<char*>(texts() + offset), first};
    if (first == size) return 1;
    pieces[1] = {const_cast<char*>(texts()), size - first};
    return 2;
}

void PendingLines::markWritten(std::uint64_t upTo) noexcept {
    if (upTo <= written_.load(std::memory_order_relaxed)) return;
    const Record& last = recordAt(upTo - 1);
    writtenText_.store(last.textFrom + last.size, std::memory_order_release);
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
        if (end > 0) lines->markWritten(end);
        // The ring made ready for the forking thread is abandoned with the
        // others (nothing tells it from theirs), so the thread lets it go.
        if (lines != forkingThreads)
            lines->abandon();
        else
            lines->takeLarger(nullptr);
    }
}

} // namespace Vostrel::Log::detail
