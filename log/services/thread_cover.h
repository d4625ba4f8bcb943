// Alternate signal stacks, so that a crash handler has a stack to run on
// when a thread overflows its own: for the thread that installs the
// handlers, and for every thread that logs once they are installed.
#ifndef VOSTREL_LOG_SERVICES_THREAD_COVER_H
#define VOSTREL_LOG_SERVICES_THREAD_COVER_H

namespace Vostrel::Log::detail {

// From now on coverThisThread() gives a thread an alternate stack.
void startCoveringThreads() noexcept;

// Gives the calling thread an alternate signal stack, with a guard page
// below it, unless it has one; released when the thread ends. After the
// first call on a thread it costs one test of a thread_local. Nothing until
// startCoveringThreads() was called.
void coverThisThread() noexcept;

} // namespace Vostrel::Log::detail

#endif
