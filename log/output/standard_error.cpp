// Lines to standard error. The stream road costs two flushes and a copy
// through stdio for every line, and one lock for all threads around the
// write; the descriptor needs neither. The kernel writes up to PIPE_BUF bytes
// to a pipe in one piece, and a whole write to a file or a terminal in one
// piece too, so lines that short are written by every thread at once. A
// longer line waits until no short one is being written and holds the short
// ones back meanwhile.
#include "output/standard_error.h"

#include "output/write_whole.h"
#include "platform/platform.h"
#include "services/fork_safety.h"
#include "services/test_hooks.h"

#include <limits.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

namespace Vostrel::Log::detail {
namespace {

// The buffer std::cerr had at start-up: it still has it unless the program
// gave it another one, or stopped keeping the C++ streams in step with C's.
const std::streambuf* const StartupBuffer = std::cerr.rdbuf();

std::atomic<int> ShortWritesUnderway{0};
std::atomic<bool> LongWriteWaiting{false};
std::mutex LongWrites;
// Whether this thread's short write still counts in ShortWritesUnderway.
// Raised before the count and taken back with one exchange, so that a
// handler that interrupts the thread anywhere takes the thread's part of the
// count at most once, and the thread then leaves it alone.
thread_local std::atomic<bool> CountsAsShortWrite{false};

void enterShortWrite() noexcept {
    CountsAsShortWrite.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ShortWritesUnderway.fetch_add(1);
}

void leaveShortWrite() noexcept {
    if (CountsAsShortWrite.exchange(false, std::memory_order_relaxed))
        ShortWritesUnderway.fetch_sub(1);
}

// What the stream would do first: standard output, to which std::cerr is
// tied, goes out before anything that follows it on standard error.
void flushTiedOutput() noexcept {
    std::ostream* tied = std::cerr.tie();
    if (!tied) return;
#if defined(__GLIBC__)
    if (tied == &std::cout && !Platform::mayHoldUnwrittenBytes(stdout)) return;
#endif
    try {
        tied->flush();
    } catch (...) {
    }
}

// The write itself, `write`, is a short one's or a long one's.
template <class Write>
void writeShort(Write write) noexcept {
    for (;;) {
        enterShortWrite();
        if (!LongWriteWaiting.load()) break;
        leaveShortWrite();
        const std::lock_guard<std::mutex> waitForIt(LongWrites);
    }
    test_hooks::reach(test_hooks::InShortWrite);
    write();
    leaveShortWrite();
}

template <class Write>
void writeLong(Write write) noexcept {
    const std::lock_guard<std::mutex> alone(LongWrites);
    LongWriteWaiting.store(true);
    while (ShortWritesUnderway.load() != 0) {
        test_hooks::reach(test_hooks::LongWriteWaits);
        sched_yield();
    }
    write();
    LongWriteWaiting.store(false);
}

} // namespace

// Text that a caller left in C's stderr buffer (after setvbuf) goes out
// before the line only through the stream, which writes after it.
bool isStandardErrorOnItsOwnBuffer(const std::ostream& out) noexcept {
    return &out == &std::cerr && out.rdbuf() == StartupBuffer;
}

bool isPlainStandardError(const std::ostream& out) noexcept {
    if (&out != &std::cerr || out.rdbuf() != StartupBuffer || !out.good()) return false;
    if (Platform::mayHoldUnwrittenBytes(stderr)) return false;
    return true;
}

void writeToStandardError(const char* text, std::size_t size) noexcept {
    flushTiedOutput();
    const auto write = [=] { writeWhole(STDERR_FILENO, text, size); };
    if (size <= PIPE_BUF)
        writeShort(write);
    else
        writeLong(write);
}

void writevToStandardError(iovec* pieces, int count) noexcept {
    std::size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += pieces[i].iov_len;
    const auto write = [=] { writevTakenLines(STDERR_FILENO, pieces, count); };
    if (size <= PIPE_BUF)
        writeShort(write);
    else
        writeLong(write);
}

void leaveShortWriteOfThisThread() noexcept {
    leaveShortWrite();
}

namespace {
ForkHeld<std::mutex> LongWritesAcrossFork(LongWrites);
} // namespace

void lockStandardErrorForFork() noexcept {
    LongWritesAcrossFork.prepare();
}

void unlockStandardErrorAfterFork(bool inChild) noexcept {
    if (inChild) {
        CountsAsShortWrite.store(false, std::memory_order_relaxed);
        ShortWritesUnderway.store(0);
        LongWriteWaiting.store(false);
    }
    LongWritesAcrossFork.release(inChild);
}

} // namespace Vostrel::Log::detail
