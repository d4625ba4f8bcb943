// Writing the log from a crash or a terminating signal: the handlers write
// what the log file holds back and a few lines on how the process ends,
// then let the signal end the process exactly as it would have without them.
#include "output/file/log_file.h"
#include "platform/platform.h"
#include "process/crash_report.h"
#include "process/signal_description.h"
#include "process_state.h"
#include "services/thread_cover.h"

#include <vostrel/log.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

namespace Vostrel::Log {
namespace {

struct HandledSignal {
    int number;
    bool isCrash;              // described with its backtrace; handled even where ignored
    struct sigaction previous; // the disposition found at the installation
};

HandledSignal Handled[] = {
    {SIGSEGV, true, {}}, {SIGBUS, true, {}},   {SIGILL, true, {}},   {SIGFPE, true, {}},
    {SIGABRT, true, {}}, {SIGTRAP, true, {}},  {SIGTERM, false, {}}, {SIGINT, false, {}},
    {SIGHUP, false, {}}, {SIGQUIT, false, {}}, {SIGXCPU, false, {}},
};

// Only ever asked for a signal of the table: the handler is installed for
// no other.
const HandledSignal& handledSignal(int number) {
    for (const HandledSignal& handled : Handled)
        if (handled.number == number) return handled;
    return Handled[0];
}

bool isIgnored(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

bool isDefault(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

enum class Outcome {
    Ends,     // the default action: the process ends
    HandedOn, // to the handler that was there before
    Ignored,  // as it was before: the process carries on
};

Outcome outcomeOf(const HandledSignal& handled, const siginfo_t* info) {
    if (isDefault(handled.previous)) return Outcome::Ends;
    if (!isIgnored(handled.previous)) return Outcome::HandedOn;
    // The kernel ends the process for a fault or trap that it cannot
    // deliver, an ignored one included.
    return detail::isFaultOfTheThread(handled.number, info) ? Outcome::Ends : Outcome::Ignored;
}

// A fault comes back by itself when the faulting instruction runs again on
// return, under the disposition put back, with its own details. A signal
// that was sent (raise, abort, kill) is sent again; so is a trap, whose
// instruction does not run again.
bool comesBackOnReturn(int number, const siginfo_t* info) {
    return number != SIGTRAP && detail::isFaultOfTheThread(number, info);
}

// Signals that the handler's own writes may raise (a closed pipe, a file
// over its size limit): blocked while it runs, and taken back if they came,
// so that they do not end the process in place of the signal handled.
class QuietWrites {
public:
    QuietWrites() noexcept { sigpending(&pendingBefore_); }
    ~QuietWrites() {
        sigset_t pending;
        sigpending(&pending);
        for (int number : {SIGPIPE, SIGXFSZ}) {
            if (!sigismember(&pending, number) || sigismember(&pendingBefore_, number)) continue;
            Platform::takeBackPendingSignal(number);
        }
    }
    QuietWrites(const QuietWrites&) = delete;
    QuietWrites& operator=(const QuietWrites&) = delete;

private:
    sigset_t pendingBefore_;
};

void endAsByDefault(const HandledSignal& handled, const siginfo_t* info, const void* context) {
    if (handled.isCrash)
        detail::reportCrash(handled.number, info, context);
    else
        detail::reportTermination(handled.number, info, context);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(handled.number, &byDefault, nullptr);
    if (!comesBackOnReturn(handled.number, info)) raise(handled.number);
}

// A signal that a handler it replaced takes now, with the context the kernel
// gave: from raise() it would see its own process as the sender, and a
// handler that returns would leave the process without this one.
void callPrevious(const HandledSignal& handled, siginfo_t* info, void* context) {
    const struct sigaction& previous = handled.previous;
    if (previous.sa_flags & SA_RESETHAND) {
        // What the kernel would have done on delivering it to that handler.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(handled.number, &byDefault, nullptr);
    }
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &previous.sa_mask, &saved);
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(handled.number, info, context);
    else
        previous.sa_handler(handled.number);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// After the handler it replaced returned: whether the process ends as this
// handler returns, by the default action of a signal pending now or of a
// fault that comes back.
bool endsOnReturn(int number, const siginfo_t* info) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) != 0 || !isDefault(current)) return false;
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, number) == 1 || comesBackOnReturn(number, info);
}

// The handler found at the installation may let the process go on (a
// "shut down cleanly" flag, a collector's write barrier): the pending lines
// are written for it with the log file left open, and only a process that
// is about to end has its final write.
void handOn(const HandledSignal& handled, siginfo_t* info, void* context) {
    detail::writeLogFileBeforeHandler();
    callPrevious(handled, info, context);
    if (endsOnReturn(handled.number, info)) writePendingOutput();
}

void onSignal(int number, siginfo_t* info, void* context) {
    const HandledSignal& handled = handledSignal(number);
    const Outcome outcome = outcomeOf(handled, info);
    // The process carries on as if there were no handler: nothing to write,
    // and the handler stays for the next signal.
    if (outcome == Outcome::Ignored) return;
    const int savedErrno = errno;
    {
        const QuietWrites quiet;
        if (outcome == Outcome::Ends) {
            writePendingOutput();
            endAsByDefault(handled, info, context);
        } else {
            handOn(handled, info, context);
        }
    }
    errno = savedErrno;
}

// The handler as installed: on a thread whose alternate stack is too small
// for it, it runs on the facility's (services/thread_cover.h).
struct SignalCall {
    int number;
    siginfo_t* info;
    void* context;
};

void onSignalWithRoom(int number, siginfo_t* info, void* context) {
    SignalCall call{number, info, context};
    detail::runWithHandlerRoom(
        [](void* carried) {
            const SignalCall& call = *static_cast<const SignalCall*>(carried);
            onSignal(call.number, call.info, call.context);
        },
        &call);
}

void installHandlers() {
    // While one handler runs, the others wait: its lines are not cut short
    // by another signal, and a fault inside it ends the process at once.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const HandledSignal& handled : Handled)
        sigaddset(&blocked, handled.number);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGXFSZ);
    for (HandledSignal& handled : Handled) {
        struct sigaction current {};
        if (sigaction(handled.number, nullptr, &current) != 0) continue;
        // nohup and its kind: an ignored terminating signal stays ignored.
        if (!handled.isCrash && isIgnored(current)) continue;
        struct sigaction action {};
        action.sa_sigaction = onSignalWithRoom;
        // SA_RESTART: a signal that carries on interrupts no system call.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        action.sa_mask = blocked;
        sigaction(handled.number, &action, &handled.previous);
    }
}

} // namespace

void writePendingOutput() noexcept {
    detail::writeLogFileForCrash();
}

void installCrashHandlers() {
    // Once only: a second installation would take its own handlers for the
    // ones to put back, and a fault would never end.
    static const bool Installed =
        (detail::prepareCrashReport(), installHandlers(), detail::startCoveringThreads(), true);
    (void)Installed;
    detail::coverThisThread();
}

} // namespace Vostrel::Log
