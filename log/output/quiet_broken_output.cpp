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

// Per descriptor, what writeMayRaise said and when: (the second it was asked
// in + 1) * 2 + the answer; 0 when never asked. Higher descriptors are asked
// every time.
constexpr int RememberedDescriptors = 1024;
std::atomic<std::int64_t> Remembered[RememberedDescriptors];

} // namespace

void QuietBrokenOutput::hold() noexcept {
    const sigset_t both = bothSignals();
    if (pthread_sigmask(SIG_BLOCK, &both, &saved_) != 0) return;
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
    const unsigned raised = raised_ == AskPending ? pendingOf(0) : raised_;
    const unsigned toTakeBack = raised & ~pendingBefore_;
    for (unsigned i = 0; i < 2; ++i)
        if (toTakeBack & (1u << i)) Platform::takeBackPendingSignal(Signals[i]);
    if (blockedBefore_ != BothSignals) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    errno = savedErrno;
}

bool writeMayRaise(int descriptor) noexcept {
    const int savedErrno = errno;
    struct stat status;
    bool mayRaise = true;
    if (fstat(descriptor, &status) == 0) {
        if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
            mayRaise = true;
        } else if (S_ISCHR(status.st_mode)) {
            mayRaise = false;
        } else {
            rlimit fileSize;
            mayRaise =
                getrlimit(RLIMIT_FSIZE, &fileSize) != 0 || fileSize.rlim_cur != RLIM_INFINITY;
        }
    }
    errno = savedErrno;
    return mayRaise;
}

void forgetWhetherWriteMayRaise(int descriptor) noexcept {
    if (descriptor >= 0 && descriptor < RememberedDescriptors)
        Remembered[descriptor].store(0, std::memory_order_relaxed);
}

bool writeMayRaiseNow(int descriptor) noexcept {
    if (descriptor < 0 || descriptor >= RememberedDescriptors) return writeMayRaise(descriptor);
    timespec clock{};
    clock_gettime(CLOCK_MONOTONIC, &clock);
    const std::int64_t second = clock.tv_sec;
    std::atomic<std::int64_t>& remembered = Remembered[descriptor];
    std::int64_t known = remembered.load(std::memory_order_relaxed);
    if (known / 2 != second + 1) {
        known = (second + 1) * 2 + (writeMayRaise(descriptor) ? 1 : 0);
        remembered.store(known, std::memory_order_relaxed);
    }
    return known & 1;
}

} // namespace Vostrel::Log::detail
