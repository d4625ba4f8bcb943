// Fences for the handshakes between threads: a full fence where two threads
// each store, then look at what the other stored (a line and the writer's
// state, a sleeper and the room it waits for), and the acquire and release
// fences of the sequence locks that publish the clock's base and the local
// time.
#ifndef VOSTREL_LOG_SERVICES_FENCES_H
#define VOSTREL_LOG_SERVICES_FENCES_H

#include <atomic>

namespace Vostrel::Log::detail {

// ThreadSanitizer neither models fences nor compiles them without a
// warning: there, a sequentially consistent exchange stands in, a full
// barrier on the processor all the same.
inline void fence([[maybe_unused]] std::memory_order order) noexcept {
#if defined(__SANITIZE_THREAD__)
    static std::atomic<int> Stand{0};
    Stand.exchange(0, std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(order);
#endif
}

inline void fullFence() noexcept {
    fence(std::memory_order_seq_cst);
}

} // namespace Vostrel::Log::detail

#endif
