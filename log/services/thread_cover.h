// Alternate signal stacks, so that a crash handler has a stack to run on
// when a thread overflows its own: for the thread that installs the
// handlers, and for every thread that logs once they are installed. A
// thread whose own alternate stack (an application's, a runtime's) is too
// small for the handler keeps it, and the handler moves to the facility's.
#ifndef VOSTREL_LOG_SERVICES_THREAD_COVER_H
#define VOSTREL_LOG_SERVICES_THREAD_COVER_H

namespace Vostrel::Log::detail {

// From now on coverThisThread() gives a thread an alternate stack.
void startCoveringThreads() noexcept;

// Gives the calling thread a stack of the facility's for its signal
// handlers, with a guard page below it: installed as its alternate stack
// unless it has one of its own, and kept apart otherwise. Released when the
// thread ends. After the first call on a thread it costs one test of a
// thread_local. Nothing until startCoveringThreads() was called.
void coverThisThread() noexcept;

// For a signal handler: runs `body(argument)` where it is when the stack
// there has room for it, and otherwise, on an alternate stack of the
// thread's own that is too small (or one put in place of the facility's
// after this thread first logged), on the facility's stack of the thread.
// Async-signal-safe.
void runWithHandlerRoom(void (*body)(void*), void* argument) noexcept;

} // namespace Vostrel::Log::detail

#endif
