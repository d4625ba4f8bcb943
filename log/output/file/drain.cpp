// The drains: the threads' pending lines merged by time and written with
// writev straight from the rings, under the write lock (drain.h).
#include "output/file/drain.h"

#include "output/file/file_descriptor.h"
#include "output/file/pending_lines.h"
#include "output/file/rotation.h"
#include "output/file/writer_thread.h"
#include "output/standard_error.h"
#include "output/write_whole.h"
#include "services/test_hooks.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits.h>
#include <mutex>
#include <new>
#include <vector>

namespace Vostrel::Log::detail {

namespace {

#if defined(IOV_MAX)
constexpr int MaxPieces = IOV_MAX;
#else
constexpr int MaxPieces = 1024;
#endif
// Enough per write for the kernel's cost per call to weigh little, small
// enough that room goes back to the threads often: a thread that waits for
// room waits for one batch.
constexpr std::size_t MaxBatchBytes = 64 * 1024;

// The descriptor a batch goes to, asked once per batch: the log file's
// number is checked to still hold the log file (and the file opened again by
// its path, or standard error taken, when it does not), so that the batch a
// crash writer may finish goes to the same place.
int batchDescriptor(const DrainTarget& target) noexcept {
    return target.logFile ? checkedLogFileDescriptor() : target.descriptor;
}

void writeTo(const DrainTarget& target, int descriptor, iovec* pieces, int count) noexcept {
    if (count == 0) return;
    if (descriptor == STDERR_FILENO)
        writevToStandardError(pieces, count); // kept apart from lines written straight there
    else if (descriptor >= 0)
        writevWithinLimit(descriptor, pieces, count);
    else if (target.stream)
        writeToCallerStream(*target.stream, pieces, count);
}

class Merge;
// Made by the first drain, under the write lock. A constant-initialised
// pointer rather than a function-local static: a fork() that caught another
// thread in the static's initialisation would leave the child waiting for it
// for ever; here the child, whose write lock is made afresh, makes its own.
std::atomic<Merge*> TheMerge{nullptr};

// One drain's working state, kept from drain to drain so that a drain
// allocates only when more threads log than ever before. Never destroyed:
// the writer thread may drain while the process runs its exit handlers.
class Merge {
public:
    // Null when there is no memory for it.
    static Merge* instance() noexcept {
        Merge* made = TheMerge.load(std::memory_order_acquire);
        if (!made) {
            made = new (std::nothrow) Merge;
            TheMerge.store(made, std::memory_order_release);
        }
        return made;
    }

    // The rings with lines pending, or false when there is no memory for
    // them. The first round of a drain notes what it owes: every line
    // committed when it began. A capped round writes only what it can prove
    // ordered (see lateLinesCap).
    bool gather(bool firstRound, bool capped) noexcept {
        try {
            sources_.clear();
            heads_.clear();
            touched_.clear();
            seen_.clear();
            cap_ = INT64_MAX;
            for (PendingLines* lines = PendingLines::first(); lines; lines = lines->next()) {
                const std::uint64_t at = lines->taken();
                const std::uint64_t limit = lines->committed();
                seen_.push_back({lines, limit});
                if (at >= limit) continue;
                const std::int64_t stamp = lines->recordAt(at).stamp;
                sources_.push_back({{lines, at, limit, stamp}, lines->age(), false});
            }
            if (firstRound) owed_ = seen_;
            if (capped) cap_ = lateLinesCap();
            for (std::uint32_t index = 0; index < sources_.size(); ++index) {
                const Source& source = sources_[index];
                if (source.cursor.stamp < cap_)
                    heads_.push_back({microsecondOf(source.cursor.stamp), source.age, index});
            }
            touched_.reserve(sources_.size());
            return true;
        } catch (...) {
            return false;
        }
    }

    // Whether a line that the drain owes is still untaken.
    bool owesLines() const noexcept {
        for (const Seen& ring : owed_)
            if (ring.lines->taken() < ring.limit) return true;
        return false;
    }

    // Lines go out in the order they were logged, batch by batch. A heap over
    // the rings' next records spares scanning every ring for every line, and
    // the lines of one ring that come before any other ring's go out as one
    // run: one piece of text, taken with one compare-and-swap.
    void write(const DrainTarget& target) noexcept {
        std::make_heap(heads_.begin(), heads_.end(), Later{});
        while (!heads_.empty() && !isFinal()) {
            int count = 0;
            std::size_t bytes = 0;
            const int descriptor = batchDescriptor(target);
            while (!heads_.empty() && count <= MaxPieces - 2 && bytes < MaxBatchBytes) {
                count += takeRun(pieces_ + count, bytes);
                publishBatch(descriptor, pieces_, count);
            }
            writeTo(target, descriptor, pieces_, count);
            clearBatch();
            giveRoomBack();
        }
    }

private:
    // Rings are read one after the other: a line committed in a ring already
    // read, before a later line of another thread in a ring read after it,
    // would be missed while the later one went out. So the rings are read
    // again; the earliest of the lines committed meanwhile (each ring's
    // first, its stamps increasing) caps what goes out now, and it and what
    // follows it wait for the next round. Rings are pushed at the head of the
    // list, and none is unlinked under the write lock, so the list reads as
    // before behind the rings made meanwhile.
    std::int64_t lateLinesCap() const noexcept {
        std::int64_t cap = INT64_MAX;
        const PendingLines* firstSeen = seen_.empty() ? nullptr : seen_.front().lines;
        const PendingLines* lines = PendingLines::first();
        for (; lines && lines != firstSeen; lines = lines->next()) {
            const std::uint64_t at = lines->taken();
            if (at < lines->committed()) cap = std::min(cap, lines->recordAt(at).stamp);
        }
        for (const Seen& ring : seen_)
            if (ring.lines->committed() > ring.limit)
                cap = std::min(cap, ring.lines->recordAt(ring.limit).stamp);
        return cap;
    }

    // A ring as a round found it: what had been committed.
    struct Seen {
        PendingLines* lines;
        std::uint64_t limit;
    };
    // A ring in the merge. Its age is read once: the ring's first cache line
    // is its thread's, written with every line it logs.
    struct Source {
        Cursor cursor;
        std::uint64_t age;
        bool touched; // in the batch under way
    };
    // A ring's next record as the heap orders it: by its microsecond, and of
    // two logged in the same microsecond (which the clock cannot order) the
    // one of the older ring first, so that a thread's lines of one
    // microsecond make one run and keep their order when it moves to a
    // larger ring.
    struct Head {
        std::int64_t microsecond;
        std::uint64_t age;
        std::uint32_t source;
    };
    struct Later {
        bool operator()(const Head& a, const Head& b) const {
            return a.microsecond != b.microsecond ? a.microsecond > b.microsecond : a.age > b.age;
        }
    };

    // The earliest ring's records up to the next ring's next one; gives the
    // pieces it added.
    //
    // A run is as long as the order of the lines allows: the lines of two
    // threads are ordered to the microsecond, so one thread's lines go
    // together while they come before every other thread's next line, and
    // no further (the lines of several threads logging at once are theirs
    // by the microsecond). The run ends at the next ring's microsecond, or
    // after it when this ring is the older.
    int takeRun(iovec* pieces, std::size_t& bytes) noexcept {
        std::pop_heap(heads_.begin(), heads_.end(), Later{});
        const std::uint32_t index = heads_.back().source;
        Source& source = sources_[index];
        Cursor& next = source.cursor;
        std::int64_t runsBefore = INT64_MAX;
        if (heads_.size() > 1) {
            const Head& rival = heads_.front();
            runsBefore = rival.microsecond + (source.age < rival.age ? 1 : 0);
        }
        std::uint64_t end = next.at + 1;
        std::size_t size = next.lines->recordAt(next.at).size;
        while (end < next.limit && bytes + size < MaxBatchBytes) {
            const Record& record = next.lines->recordAt(end);
            if (microsecondOf(record.stamp) >= runsBefore || record.stamp >= cap_) break;
            size += record.size;
            ++end;
        }
        test_hooks::reach(test_hooks::BeforeDrainTake);
        // A crash writer that interrupted this drain took the rest.
        int added = 0;
        if (next.lines->take(next.at, end)) {
            added = next.lines->textsOf(next.at, end, pieces);
            bytes += size;
            next.at = end;
            if (!source.touched) touched_.push_back(index);
            source.touched = true;
        } else {
            next.limit = next.at;
        }
        if (next.at < next.limit) next.stamp = next.lines->recordAt(next.at).stamp;
        if (next.at < next.limit && next.stamp < cap_) {
            heads_.back().microsecond = microsecondOf(next.stamp);
            std::push_heap(heads_.begin(), heads_.end(), Later{});
        } else {
            heads_.pop_back();
        }
        return added;
    }

    // Once a batch is written: the room of its lines back to their rings,
    // and their threads woken if they wait for it. Only the rings the batch
    // took from, whatever the number of rings in the merge.
    void giveRoomBack() noexcept {
        for (const std::uint32_t index : touched_) {
            Source& source = sources_[index];
            source.touched = false;
            source.cursor.lines->markWritten(source.cursor.at);
            roomGivenBack(*source.cursor.lines);
        }
        touched_.clear();
    }

    std::vector<Seen> seen_;       // every ring, as this round found it
    std::vector<Seen> owed_;       // every ring, as the drain's first round found it
    std::int64_t cap_ = INT64_MAX; // no line stamped from then on goes out this round
    std::vector<Source> sources_;
    std::vector<Head> heads_;            // a heap of the rings' next records
    std::vector<std::uint32_t> touched_; // sources in the batch under way
    iovec pieces_[MaxPieces];
};

// Without memory for the merge: ring after ring, each in its own order.
void writeUnmerged(const DrainTarget& target) noexcept {
    for (PendingLines* lines = PendingLines::first(); lines && !isFinal(); lines = lines->next()) {
        const std::uint64_t at = lines->taken();
        const std::uint64_t limit = lines->committed();
        if (at >= limit || !lines->take(at, limit)) continue;
        iovec pieces[2];
        const int count = lines->textsOf(at, limit, pieces);
        const int descriptor = batchDescriptor(target);
        publishBatch(descriptor, pieces, count);
        writeTo(target, descriptor, pieces, count);
        clearBatch();
        lines->markWritten(limit);
        roomGivenBack(*lines);
    }
}

} // namespace

// A drain writes in rounds what the merge can prove ordered, until every
// line committed when it began is out; the last round, in the rare case that
// lines keep coming in while rounds gather (or the clock went back), writes
// everything it gathers.
constexpr int CappedRounds = 3;

void drainLocked(DrainTarget target) noexcept {
    if (isFinal()) return;
    Merge* merge = Merge::instance();
    for (int round = 0; round <= CappedRounds && !isFinal(); ++round) {
        if (!merge || !merge->gather(round == 0, round < CappedRounds)) {
            writeUnmerged(target);
            break;
        }
        merge->write(target);
        if (!merge->owesLines()) break;
    }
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
    if (isFinal()) return;
    iovec piece{const_cast<char*>(text), size};
    const int descriptor = batchDescriptor(target);
    publishBatch(descriptor, &piece, 1);
    writeTo(target, descriptor, &piece, 1);
    clearBatch();
}

bool anyLinesPending() noexcept {
    for (PendingLines* lines = PendingLines::first(); lines; lines = lines->next())
        if (lines->taken() < lines->committed()) return true;
    return false;
}

bool anyLinesUnwritten() noexcept {
    for (PendingLines* lines = PendingLines::first(); lines; lines = lines->next())
        if (lines->written() < lines->committed()) return true;
    return false;
}

} // namespace Vostrel::Log::detail
