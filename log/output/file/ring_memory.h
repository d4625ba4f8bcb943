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

enum class RingSize { Small, Large };

// Room for a ring of `size`: `bookkeeping` bytes, then the records' room,
// which is RingRecordRoom(size) bytes (a power of two). Null when no memory.
void* allocateRing(RingSize size, std::size_t bookkeeping) noexcept;
void releaseRing(void* ring, RingSize size, std::size_t bookkeeping) noexcept;
constexpr std::size_t ringRecordRoom(RingSize size) {
    return size == RingSize::Small ? 1024 : 64 * 1024;
}

// Held across fork() (see process/fork_safety.h).
void lockRingMemoryForFork() noexcept;
void unlockRingMemoryAfterFork(bool inChild) noexcept;

} // namespace Vostrel::Log::detail

#endif
