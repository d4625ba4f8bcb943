// The lines that tell how the process ended, written by the signal handlers
// after the pending lines: in the form of a full header at Error on channel
// 0, to the current output, and also to standard error when that output is
// the facility's own log file. A stream of the caller's is no place for them
// in a handler, so standard error takes them then. Async-signal-safe.
#ifndef VOSTREL_LOG_PROCESS_CRASH_REPORT_H
#define VOSTREL_LOG_PROCESS_CRASH_REPORT_H

#include <signal.h>

namespace Vostrel::Log::detail {

// What the reports read on first use, read now, where it is safe to: the
// unwinder and the offset of the local time.
void prepareCrashReport() noexcept;

// A crash: the signal, how it came, the thread, then the thread's backtrace
// from the interrupted instruction (`context` is the handler's third
// argument). One thread's crash is described; a second thread's waits a
// while for the first to end the process, and a signal that interrupts the
// description on its own thread describes nothing.
void reportCrash(int signal, const siginfo_t* info, const void* context) noexcept;

// A signal that ends the process without a fault: one line naming it.
void reportTermination(int signal, const siginfo_t* info) noexcept;

} // namespace Vostrel::Log::detail

#endif
