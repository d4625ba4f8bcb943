// fork() from a process whose threads log: the child may log at once.
#ifndef VOSTREL_LOG_FORK_SAFETY_H
#define VOSTREL_LOG_FORK_SAFETY_H

namespace Vostrel::Log::detail {

// Registers, once, the handlers that take every lock of the facility before
// fork() and free them again on both sides, with the log file's pending
// bytes written before, so that they reach the file once.
void prepareForFork();

} // namespace Vostrel::Log::detail

#endif
