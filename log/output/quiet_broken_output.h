// The facility's own writes never end the process: a write to a pipe, FIFO
// or socket whose reader has gone would raise SIGPIPE, and one past
// RLIMIT_FSIZE SIGXFSZ. Around such a write both signals are blocked in the
// writing thread, and the one that the write raised is taken back before the
// thread's mask is restored; the process's dispositions stay as they are.
#ifndef VOSTREL_LOG_OUTPUT_QUIET_BROKEN_OUTPUT_H
#define VOSTREL_LOG_OUTPUT_QUIET_BROKEN_OUTPUT_H

#include <signal.h>

namespace Vostrel::Log::detail {

// Holds SIGPIPE and SIGXFSZ back from the calling thread while it lives.
// A signal that was pending before stays pending. Async-signal-safe, and
// errno is as the writes left it.
class QuietBrokenOutput {
public:
    // Two system calls (three if the thread blocks either signal itself);
    // none at all when `needed` is false.
    explicit QuietBrokenOutput(bool needed = true) noexcept
        : active_(false), raised_(0), pendingBefore_(0), blockedBefore_(0) {
        if (needed) hold();
    }
    ~QuietBrokenOutput() {
        if (active_) release();
    }
    QuietBrokenOutput(const QuietBrokenOutput&) = delete;
    QuietBrokenOutput& operator=(const QuietBrokenOutput&) = delete;

    // A write failed with `error`: EPIPE comes with SIGPIPE, EFBIG with SIGXFSZ.
    void writeFailed(int error) noexcept;
    // For a stream, which says nothing of the writes it makes: whichever of
    // the two becomes pending while the guard lives is taken back (one more
    // system call at the end).
    void watchPending() noexcept;

private:
    void hold() noexcept;
    void release() noexcept;

    bool active_;
    unsigned raised_;        // the signals that a failed write raised; All: ask
    unsigned pendingBefore_; // those already pending when the guard began
    unsigned blockedBefore_; // those the thread had blocked itself
    sigset_t saved_;
};

// Whether a write to `descriptor` can raise either signal: a pipe, FIFO or
// socket can raise SIGPIPE; anything but a character device (a terminal,
// /dev/null) can raise SIGXFSZ while RLIMIT_FSIZE is finite. One or two
// system calls; true when it cannot tell.
bool writeMayRaise(int descriptor) noexcept;

// writeMayRaise as it was found at most a second ago, so that a write pays
// a clock read from the vDSO and a load. A descriptor replaced (by dup2, or
// closed and opened again) with one that can raise, or a file-size limit
// lowered, is seen within that second. Async-signal-safe.
bool writeMayRaiseNow(int descriptor) noexcept;
// For a descriptor that now refers to another file (the log file's, when a
// new log file takes its place): asked afresh at its next write.
void forgetWhetherWriteMayRaise(int descriptor) noexcept;

} // namespace Vostrel::Log::detail

#endif
