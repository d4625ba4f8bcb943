// The lines that tell how the process ended, written by the signal handlers
// after the pending lines: in the form of a full header at Error on channel
// 0, to the current output, and also to standard error when that output is
// the facility's own log file. A stream of the caller's is no place for them
// in a handler, so standard error takes them then. Async-signal-safe.
#ifndef VOSTREL_LOG_PROCESS_CRASH_REPORT_H
#define VOSTREL_LOG_PROCESS_CRASH_REPORT_H

#include <signal.h>

#include <cstddef>

namespace Vostrel::Log::detail {

// What the reports read on first use, read now, where it is safe to: the
// unwinder and the offset of the local time.
void prepareCrashReport() noexcept;

// The stack that a description needs on the describing thread (its lines,
// the symbolizer's buffers, the demangler: measured at 38 KiB for the
// longest name demangled; the unwinder, 26 KiB, comes before them), besides
// the kernel's signal frame: a signal stack must leave it this much room.
constexpr std::size_t DescriptionStackNeed = 48 * 1024;

// A crash: the signal, how it came, the thread, then the thread's backtrace
// from the interrupted instruction (`context` is the handler's third
// argument), every other thread's, and the modules the frames named. One
// description at a time: a second thread's crash waits a while for the
// first to end the process, and a signal that interrupts the description on
// its own thread describes nothing.
void reportCrash(int signal, const siginfo_t* info, const void* context) noexcept;

// A signal that ends the process without a fault: the line naming it, the
// receiving thread's backtrace; for SIGQUIT every other thread's too.
void reportTermination(int signal, const siginfo_t* info, const void* context) noexcept;

// Log::describeThreads: every thread's backtrace, the calling thread's from
// `returnAddress` (its caller's), as lines at Error on the current output;
// then the process logs on. Async-signal-safe.
void describeThreadsOnRequest(const void* returnAddress) noexcept;

} // namespace Vostrel::Log::detail

#endif
