// The fork handlers: every layer's locks taken in the order that ordinary
// work nests them, within one bound (services/fork_safety.h), and the child's
// outputs reset.
#ifndef VOSTREL_LOG_PROCESS_FORK_HANDLERS_H
#define VOSTREL_LOG_PROCESS_FORK_HANDLERS_H

namespace Vostrel::Log::detail {

// Registers the fork handlers, once.
void prepareForFork();

} // namespace Vostrel::Log::detail

#endif
