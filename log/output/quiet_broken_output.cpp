/*
 * Blocks the signals that a failing write raises, for the life of a guard, and works out which
 * writes need one. On construction the guard blocks them and notes what was blocked and pending;
 * on destruction it takes back what its writes raised, less what was pending before, and restores
 * the mask. Separate functions classify a descriptor by fstat, either afresh or through a
 * process-wide table of answers that threads share without a lock.
 */
#include "output/quiet_broken_output.h"

#include "platform/platform.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace Vostrel::Log::detail {
namespace {

// The order fixes the bits of every mask here: bit 0 is SIGPIPE, bit 1 SIGXFSZ. writeFailed spells
// the same bits out as 1 and 2, so the two must change together.
constexpr int Signals[] = {SIGPIPE, SIGXFSZ};
constexpr unsigned BothSignals = 0b11;
constexpr unsigned AskPending = 0b100; // not known which: those pending now

// The signals of the two pending for the thread or the process, or `otherwise`.
unsigned pendingOf(unsigned otherwise) noexcept {
    sigset_t pending;
    if (sigpending(&pending) != 0) return otherwise;
    unsigned found = 0;
    for (unsigned i = 0; i < 2; ++i)
        if (sigismember(&pending, Signals[i]) == 1) found |= 1u << i;
    return found;
}

sigset_t bothSignals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : Signals)
        sigaddset(&set, signal);
    return set;
}

// Per descriptor, what outputKind said and when: (the second it was asked
// in + 1) * 4 + the kind; 0 when never asked. Higher descriptors are asked
// every time.
constexpr int RememberedDescriptors = 1024;
std::atomic<std::int64_t> Remembered[RememberedDescriptors];

thread_local bool BlocksEverySignal = false;

} // namespace

void QuietBrokenOutput::hold() noexcept {
    sigset_t held = bothSignals();
    if (everySignal_) sigfillset(&held);
    // On failure active_ stays false, so the destructor neither takes a signal back nor restores a
    // mask that was never saved.
    if (pthread_sigmask(SIG_BLOCK, &held, &saved_) != 0) return;
    active_ = true;
    for (unsigned i = 0; i < 2; ++i)
        if (sigismember(&saved_, Signals[i]) == 1) blockedBefore_ |= 1u << i;
    // Only a signal that the thread blocked itself can be pending now; one
    // that was not blocked would have been delivered already.
    if (blockedBefore_ == 0) return;
    const int savedErrno = errno;
    pendingBefore_ = pendingOf(BothSignals); // cannot tell: take nothing back
    errno = savedErrno;
}

void QuietBrokenOutput::writeFailed(int error) noexcept {
    if (error == EPIPE) raised_ |= 1u;
    if (error == EFBIG) raised_ |= 2u;
}

void QuietBrokenOutput::watchPending() noexcept {
    raised_ = AskPending;
}

void QuietBrokenOutput::release() noexcept {
    const int savedErrno = errno;
    // If the pending signals cannot be read, 0 means that none is taken back.
    const unsigned raised = raised_ == AskPending ? pendingOf(0) : raised_;
    // With SIGPIPE pending before and raised again, 0b01 & ~0b01 is 0, and the earlier signal
    // stays pending.
    const unsigned toTakeBack = raised & ~pendingBefore_;
    for (unsigned i = 0; i < 2; ++i)
        if (toTakeBack & (1u << i)) Platform::takeBackPendingSignal(Signals[i]);
    // If the thread had blocked both itself and nothing more was added, the mask never changed and
    // the call is spared.
    if (blockedBefore_ != BothSignals || everySignal_)
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    errno = savedErrno;
}

OutputKind outputKind(int descriptor) noexcept {
    const int savedErrno = errno;
    struct stat status;
    OutputKind kind = OutputKind::Regular;
    if (fstat(descriptor, &status) == 0) {
        if (S_ISFIFO(status.st_mode))
            kind = OutputKind::Pipe;
        else if (S_ISSOCK(status.st_mode))
            kind = OutputKind::Socket;
        else if (S_ISCHR(status.st_mode))
            kind = OutputKind::Device;
    }
    errno = savedErrno;
    return kind;
}

OutputKind outputKindNow(int descriptor) noexcept {
    if (descriptor < 0 || descriptor >= RememberedDescriptors) return outputKind(descriptor);
    timespec clock{};
    clock_gettime(CLOCK_MONOTONIC, &clock);
    const std::int64_t second = clock.tv_sec;
    std::atomic<std::int64_t>& remembered = Remembered[descriptor];
    std::int64_t known = remembered.load(std::memory_order_relaxed);
    // A pipe (kind 1) asked about in second 7 is stored as (7 + 1) * 4 + 1 = 33. In second 7, 33 /
    // 4 = 8 matches and 33 % 4 gives the kind back; in second 8 it differs from 9, so the
    // descriptor is asked again. The added 1 keeps 0 from matching even in second 0.
    if (known / 4 != second + 1) {
        known = (second + 1) * 4 + static_cast<std::int64_t>(outputKind(descriptor));
        remembered.store(known, std::memory_order_relaxed);
    }
    return static_cast<OutputKind>(known % 4);
}

void forgetWhetherWriteMayRaise(int descriptor) noexcept {
    if (descriptor >= 0 && descriptor < RememberedDescriptors)
        Remembered[descriptor].store(0, std::memory_order_relaxed);
}

bool writeMayRaise(int descriptor) noexcept {
    if (descriptor < 0) return true;
    switch (outputKind(descriptor)) {
    case OutputKind::Pipe:
    case OutputKind::Socket:
        return true;
    case OutputKind::Device:
        return false;
    case OutputKind::Regular:
        break;
    }
    const int savedErrno = errno;
    rlimit fileSize;
    // A limit that cannot be read counts as finite, so the caller guards the write.
    const bool limited =
        getrlimit(RLIMIT_FSIZE, &fileSize) != 0 || fileSize.rlim_cur != RLIM_INFINITY;
    errno = savedErrno;
    return limited;
}

bool writeMayRaiseNow(int, OutputKind kind) noexcept {
    return !BlocksEverySignal && kind != OutputKind::Device;
}

void noteThreadBlocksEverySignal() noexcept {
    BlocksEverySignal = true;
}

bool threadBlocksEverySignal() noexcept {
    return BlocksEverySignal;
}

} // namespace Vostrel::Log::detail
