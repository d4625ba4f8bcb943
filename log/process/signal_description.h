// What a crash line says about its signal: the name and number, how it came
// (si_code) and the fault address or the sender where there is one.
#ifndef VOSTREL_LOG_PROCESS_SIGNAL_DESCRIPTION_H
#define VOSTREL_LOG_PROCESS_SIGNAL_DESCRIPTION_H

#include "services/crash_text.h"

#include <signal.h>

namespace Vostrel::Log::detail {

// Whether the kernel raised `signal` for the instruction that the thread
// was running (a fault or a trap), rather than some process sending it.
bool isFaultOfTheThread(int signal, const siginfo_t* info) noexcept;

// "SIGSEGV (11), address not mapped, fault address 0x10" or
// "SIGTERM (15), sent by kill from process 4242 of user 1000".
// Async-signal-safe.
void describeSignal(CrashText& text, int signal, const siginfo_t* info) noexcept;

} // namespace Vostrel::Log::detail

#endif
