// Writing the log from a crash: the handlers of the fatal signals write what
// the log file holds back, then let the signal end the process exactly as it
// would have without them.
#include "output/file/log_file.h"
#include "process_state.h"

#include <vostrel/log.h>

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>

namespace Vostrel::Log {
namespace {

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t FatalSignalCount = sizeof FatalSignals / sizeof FatalSignals[0];

// The dispositions found when the handlers were installed.
struct sigaction Previous[FatalSignalCount];

void restorePrevious(int signal) {
    for (std::size_t i = 0; i < FatalSignalCount; ++i)
        if (FatalSignals[i] == signal) sigaction(signal, &Previous[i], nullptr);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    writePendingOutput();
    restorePrevious(signal);
    // A fault comes back by itself when the faulting instruction runs again
    // on return, now under the old disposition, with its own details. A
    // signal that was sent (raise, abort, kill) is sent again; so is a trap,
    // whose instruction does not run again. Blocked until this returns.
    if (signal == SIGTRAP || !info || info->si_code <= 0) raise(signal);
}

// A stack overflow leaves no stack to run a handler on: give the calling
// thread a stack of its own for signals, unless it has one.
void installAlternateStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    constexpr std::size_t Size = 64 * 1024;
    void* memory = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t alternate{};
    alternate.ss_sp = memory;
    alternate.ss_size = Size;
    if (sigaltstack(&alternate, nullptr) != 0) munmap(memory, Size);
}

void installHandlers() {
    for (std::size_t i = 0; i < FatalSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(FatalSignals[i], &action, &Previous[i]);
    }
}

} // namespace

void writePendingOutput() noexcept {
    detail::writeLogFileForCrash();
}

void installCrashHandlers() {
    installAlternateStack();
    // Once only: a second installation would take its own handlers for the
    // ones to put back, and a fault would never end.
    static const bool Installed = (installHandlers(), true);
    (void)Installed;
}

} // namespace Vostrel::Log
