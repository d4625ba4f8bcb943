// Whole writes to a descriptor, the bounded ones of the crash paths, and per
// output the last byte of ours that reached it (write_whole.h).
#include "output/write_whole.h"

#include "output/dropped_lines.h"
#include "output/quiet_broken_output.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace Vostrel::Log::detail {
namespace {

// What the last byte of ours that reached an output left.
enum LineState : unsigned char {
    AtLineEnd, // a line end, or nothing yet
    MidLine,   // a line under way, or cut by a signal in the middle of its write
    Cut,       // a line that an error cut: the next write ends it first
};

constexpr int TrackedDescriptors = 1024;
std::atomic<unsigned char> LineStates[TrackedDescriptors];

// Outputs that took nothing for a bounded write's whole wait: a crash path
// writes nothing more to them.
constexpr int StalledRoom = 4;
std::atomic<int> Stalled[StalledRoom] = {{-1}, {-1}, {-1}, {-1}};

constexpr int ChunkPieces = 64;

// How long a bounded write waits for an output to take a byte.
constexpr int StallMilliseconds = 1000;

#if defined(IOV_MAX)
constexpr int MostPieces = IOV_MAX;
#else
constexpr int MostPieces = 1024;
#endif

LineState lineStateOf(int descriptor) noexcept {
    if (descriptor < 0 || descriptor >= TrackedDescriptors) return AtLineEnd;
    return static_cast<LineState>(LineStates[descriptor].load(std::memory_order_relaxed));
}

void setLineState(int descriptor, LineState state) noexcept {
    if (descriptor >= 0 && descriptor < TrackedDescriptors)
        LineStates[descriptor].store(state, std::memory_order_relaxed);
}

bool isStalled(int descriptor) noexcept {
    for (const std::atomic<int>& stalled : Stalled)
        if (stalled.load() == descriptor) return true;
    return false;
}

void noteStalled(int descriptor) noexcept {
    for (std::atomic<int>& stalled : Stalled) {
        int none = -1;
        if (stalled.compare_exchange_strong(none, descriptor)) return;
    }
}

// Moves past `done` bytes of the pieces, emptying those it finishes.
void consume(iovec*& pieces, int& count, std::size_t done) noexcept {
    while (count > 0 && done >= pieces->iov_len) {
        done -= pieces->iov_len;
        pieces->iov_len = 0;
        ++pieces;
        --count;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
        pieces->iov_len -= done;
    }
}

// The byte at `offset` of the pieces' text.
char byteAt(const iovec* pieces, std::size_t offset) noexcept {
    while (offset >= pieces->iov_len) {
        offset -= pieces->iov_len;
        ++pieces;
    }
    return static_cast<const char*>(pieces->iov_base)[offset];
}

// The last line end among `size` bytes of `text`, or null.
const char* lastLineEnd(const char* text, std::size_t size) noexcept {
    for (const char* at = text + size; at != text;)
        if (*--at == '\n') return at;
    return nullptr;
}

// The next write to a pipe: at most PIPE_BUF bytes, which the pipe takes
// whole or not at all, cut after the last line end among them when the
// rest does not fit. Gives the pieces of `chunk` it filled.
int chunkOf(const iovec* pieces, int count, iovec* chunk, int room) noexcept {
    std::size_t bytes = 0;
    int filled = 0;
    bool cutShort = false;
    for (; filled < count && bytes < PIPE_BUF; ++filled) {
        if (filled == room) {
            cutShort = true;
            break;
        }
        chunk[filled] = pieces[filled];
        if (pieces[filled].iov_len > PIPE_BUF - bytes) {
            chunk[filled].iov_len = PIPE_BUF - bytes;
            cutShort = true;
        }
        bytes += chunk[filled].iov_len;
    }
    if (filled < count) cutShort = true;
    if (!cutShort) return filled;
    for (int last = filled - 1; last >= 0; --last) {
        const char* text = static_cast<const char*>(chunk[last].iov_base);
        if (const char* end = lastLineEnd(text, chunk[last].iov_len)) {
            chunk[last].iov_len = static_cast<std::size_t>(end - text) + 1;
            return last + 1;
        }
    }
    return filled;
}

std::size_t totalOf(const iovec* pieces, int count) noexcept {
    std::size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    return total;
}

// Lines ended in the pieces that were not written: those dropped.
std::size_t lineEndsIn(const iovec* pieces, int count) noexcept {
    std::size_t lines = 0;
    for (int i = 0; i < count; ++i) {
        const char* text = static_cast<const char*>(pieces[i].iov_base);
        const char* end = text + pieces[i].iov_len;
        while ((text = static_cast<const char*>(std::memchr(text, '\n', end - text)))) {
            ++lines;
            ++text;
        }
    }
    return lines;
}

enum class Wait { AsLongAsItTakes, Bounded };

// How the writes meet the signals of the writing thread.
enum class Guard {
    None,          // it cannot be raised here, nor does a handler need more
    BrokenOutput,  // SIGPIPE and SIGXFSZ held back for the whole write
    EachWriteAlone // every signal held back around each write(2)
};

// Whether a write may go on: for a bounded one, the output takes bytes
// within the bound; for one whose writes are kept whole from this thread's
// handlers, the wait for room comes first, with the signals let through,
// so that a handler sees no write half done. A regular file never waits.
bool mayWrite(int descriptor, OutputKind kind, Wait wait, Guard guard) noexcept {
    if (kind == OutputKind::Regular) return true;
    if (wait == Wait::AsLongAsItTakes && guard != Guard::EachWriteAlone) return true;
    const int timeout = wait == Wait::Bounded ? StallMilliseconds : -1;
    pollfd room{descriptor, POLLOUT, 0};
    for (;;) {
        const int ready = poll(&room, 1, timeout);
        if (ready > 0) return true;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            noteStalled(descriptor);
            errno = EAGAIN;
        }
        return false;
    }
}

// Writes the pieces as the header says; gives 0, or the error that dropped
// the rest.
int writeAll(int descriptor, OutputKind kind, iovec*& pieces, int& count, Wait wait,
             Guard guard) noexcept {
    // A write to a socket or terminal that waits for room first writes
    // little enough that the room it found takes it.
    const bool waitsFirst = wait == Wait::Bounded || guard == Guard::EachWriteAlone;
    const bool chunked = kind == OutputKind::Pipe || (waitsFirst && kind != OutputKind::Regular);
    for (;;) {
        consume(pieces, count, 0); // empty pieces in front
        if (count == 0) return 0;
        if (!mayWrite(descriptor, kind, wait, guard)) return errno;
        consume(pieces, count, 0); // a handler may have written them meanwhile
        if (count == 0) return 0;
        iovec chunk[ChunkPieces];
        const iovec* out = pieces;
        int outCount = std::min(count, MostPieces);
        if (chunked) {
            outCount = chunkOf(pieces, count, chunk, ChunkPieces);
            out = chunk;
        }
        QuietBrokenOutput alone(guard == Guard::EachWriteAlone, true);
        const ssize_t done = ::writev(descriptor, out, outCount);
        if (done < 0) alone.writeFailed(errno);
        if (done > 0) {
            const bool lineEnd = byteAt(out, static_cast<std::size_t>(done) - 1) == '\n';
            setLineState(descriptor, lineEnd ? AtLineEnd : MidLine);
            consume(pieces, count, static_cast<std::size_t>(done));
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else {
            return done < 0 ? errno : EIO;
        }
    }
}

enum class Counting { Counted, NotCounted };

// Where a text begins: right after what is there, or on a line of its own.
enum class Start { AfterWhatIsThere, OnItsOwnLine };

void write(int descriptor, iovec* pieces, int count, Wait wait, Counting counting,
           bool keptFromHandlers, Start start = Start::AfterWhatIsThere) noexcept {
    if (wait == Wait::Bounded && isStalled(descriptor)) {
        if (counting == Counting::Counted)
            noteLinesDroppedOn(descriptor, lineEndsIn(pieces, count), EAGAIN);
        return;
    }
    const OutputKind kind = outputKindNow(descriptor);
    Guard guard = writeMayRaiseNow(descriptor, kind) ? Guard::BrokenOutput : Guard::None;
    // A text that a pipe takes in several pieces: a handler that ran between
    // the end of one piece's write and its bookkeeping would not know that
    // the piece was out.
    if (kind == OutputKind::Pipe && wait == Wait::AsLongAsItTakes && !keptFromHandlers)
        keptFromHandlers = totalOf(pieces, count) > PIPE_BUF;
    if (keptFromHandlers && !threadBlocksEverySignal()) guard = Guard::EachWriteAlone;
    QuietBrokenOutput quiet(guard == Guard::BrokenOutput);
    int error = 0;
    const LineState before = lineStateOf(descriptor);
    if (before == Cut || (start == Start::OnItsOwnLine && before == MidLine)) {
        char lineEnd = '\n';
        iovec end{&lineEnd, 1};
        iovec* ends = &end;
        int endCount = 1;
        error = writeAll(descriptor, kind, ends, endCount, wait, guard);
    }
    if (error == 0) error = writeAll(descriptor, kind, pieces, count, wait, guard);
    if (error == 0) {
        if (counting == Counting::Counted) noteWritingResumed(descriptor);
        return;
    }
    quiet.writeFailed(error);
    if (lineStateOf(descriptor) == MidLine) setLineState(descriptor, Cut);
    if (counting == Counting::Counted)
        noteLinesDroppedOn(descriptor, lineEndsIn(pieces, count), error);
}

} // namespace

void writevWhole(int descriptor, iovec* pieces, int count) noexcept {
    write(descriptor, pieces, count, Wait::AsLongAsItTakes, Counting::Counted, false);
}

void writevTakenLines(int descriptor, iovec* pieces, int count) noexcept {
    write(descriptor, pieces, count, Wait::AsLongAsItTakes, Counting::Counted, true);
}

void writeWhole(int descriptor, const char* text, std::size_t size) noexcept {
    iovec piece{const_cast<char*>(text), size};
    writevWhole(descriptor, &piece, 1);
}

void writevBounded(int descriptor, iovec* pieces, int count) noexcept {
    write(descriptor, pieces, count, Wait::Bounded, Counting::Counted, false);
}

void writeLineBounded(int descriptor, const char* text, std::size_t size) noexcept {
    iovec piece{const_cast<char*>(text), size};
    write(descriptor, &piece, 1, Wait::Bounded, Counting::Counted, false, Start::OnItsOwnLine);
}

void writeNote(int descriptor, const char* text, std::size_t size) noexcept {
    iovec piece{const_cast<char*>(text), size};
    write(descriptor, &piece, 1, Wait::Bounded, Counting::NotCounted, false, Start::OnItsOwnLine);
}

void forgetWritesAfterFork() noexcept {
    for (std::atomic<unsigned char>& state : LineStates)
        state.store(AtLineEnd, std::memory_order_relaxed);
    for (std::atomic<int>& stalled : Stalled)
        stalled.store(-1);
}

void forgetDescriptor(int descriptor, FileEnd end) noexcept {
    forgetWhetherWriteMayRaise(descriptor);
    if (end == FileEnd::LineEnd) setLineState(descriptor, AtLineEnd);
    for (std::atomic<int>& stalled : Stalled) {
        int same = descriptor;
        stalled.compare_exchange_strong(same, -1);
    }
}

} // namespace Vostrel::Log::detail
