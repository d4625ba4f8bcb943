// Where the threads' rings of pending lines live. A thread's first ring is
// small and shares its pages with other threads' first rings, so that a
// thread that logs a line or two holds a fraction of a page; a thread that
// logs more grows into a large ring mapped on its own. Memory goes back to
// the system once nothing in it is in use: a large ring at once, the small
// ones a slab at a time.
#ifndef VOSTREL_LOG_OUTPUT_FILE_RING_MEMORY_H
#define VOSTREL_LOG_OUTPUT_FILE_RING_MEMORY_H

#include <cstddef>

namespace Vostrel::Log::detail {

// Small for every thread at first, Large for one that logs more than a
// small ring holds, Huge for one whose large ring ran full: one that logs
// faster than the disk takes it, which then waits the less often.
enum class RingSize { Small, Large, Huge };

// How many records a ring's table holds, and how many bytes of text: both
// powers of two.
struct RingLayout {
    std::size_t records;
    std::size_t textRoom;
};
constexpr RingLayout ringLayout(RingSize size) {
    switch (size) {
    case RingSize::Small:
        return {32, 1024};
    case RingSize::Large:
        return {1024, 64 * 1024};
    case RingSize::Huge:
        break;
    }
    return {4096, 256 * 1024};
}

// Room of `bytes` for a ring of `size`; null when no memory can be had.
void* allocateRing(RingSize size, std::size_t bytes) noexcept;
// The same with every page faulted in, for a ring made ahead of its
// thread's need, so that the lines that first use it pay no page fault.
void* allocateFaultedInRing(RingSize size, std::size_t bytes) noexcept;
void releaseRing(void* ring, RingSize size, std::size_t bytes) noexcept;

// Held across fork() (see services/fork_safety.h).
void lockRingMemoryForFork() noexcept;
void unlockRingMemoryAfterFork(bool inChild) noexcept;

} // namespace Vostrel::Log::detail

#endif
