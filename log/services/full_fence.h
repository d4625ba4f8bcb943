// A full fence between a thread's store and its next load, for the
// handshakes where two threads each store, then look at what the other
// stored (a line and the writer's state, a sleeper and the room it waits for).
#ifndef VOSTREL_LOG_SERVICES_FULL_FENCE_H
#define VOSTREL_LOG_SERVICES_FULL_FENCE_H

#include <atomic>

namespace Vostrel::Log::detail {

// ThreadSanitizer neither models fences nor compiles them without a
// warning: there, a sequentially consistent exchange stands in.
inline void fullFence() noexcept {
#if defined(__SANITIZE_THREAD__)
    static std::atomic<int> Stand{0};
    Stand.exchange(0, std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

} // namespace Vostrel::Log::detail

#endif
