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
    // none at all when `needed` is false. With `everySignal`, every signal
    // waits too, so that no handler on this thread runs while the write is
    // half done: what a handler sees of it is what was written.
    explicit QuietBrokenOutput(bool needed = true, bool everySignal = false) noexcept
        : active_(false), everySignal_(everySignal), raised_(0), pendingBefore_(0),
          blockedBefore_(0) {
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
    bool everySignal_;
    unsigned raised_;        // the signals that a failed write raised; All: ask
    unsigned pendingBefore_; // those already pending when the guard began
    unsigned blockedBefore_; // those the thread had blocked itself
    sigset_t saved_;
};

// What a descriptor refers to, as far as its writes go.
enum class OutputKind : unsigned char {
    Regular, // a regular file, or anything not named below: RLIMIT_FSIZE applies
    Pipe,    // a pipe or FIFO: SIGPIPE once its reader has gone
    Socket,  // SIGPIPE too
    Device,  // a character device (a terminal, /dev/null): neither signal
};
// Asked now: one system call; Regular when it cannot tell.
OutputKind outputKind(int descriptor) noexcept;
// As it was found at most a second ago, so that a write pays a clock read
// from the vDSO and a load. A descriptor replaced (by dup2, or closed and
// opened again) is seen within that second. Async-signal-safe.
OutputKind outputKindNow(int descriptor) noexcept;
// For a descriptor that now refers to another file (the log file's, when a
// new log file takes its place): asked afresh at its next write.
void forgetWhetherWriteMayRaise(int descriptor) noexcept;

// Whether a write to `descriptor` can raise either signal: a pipe, FIFO or
// socket can raise SIGPIPE; anything but a character device can raise
// SIGXFSZ while RLIMIT_FSIZE is finite. One or two system calls; true when
// it cannot tell.
bool writeMayRaise(int descriptor) noexcept;

// Whether a write of the calling thread to a descriptor of `kind` needs the
// guard. Anything but a character device does, a regular file included,
// since its file-size limit may be lowered at any moment (by the program,
// or from outside by prlimit); a thread that blocks both signals for good
// does not.
bool writeMayRaiseNow(int descriptor, OutputKind kind) noexcept;
// The calling thread blocks every signal for the rest of its life (the log
// file's writer): its writes need no guard.
void noteThreadBlocksEverySignal() noexcept;
bool threadBlocksEverySignal() noexcept;

} // namespace Vostrel::Log::detail

#endif
