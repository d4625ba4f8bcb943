// The memory of the rings: small ones in shared slabs, larger ones mapped
// on their own (ring_memory.h).
#include "output/file/ring_memory.h"

#include "platform/platform.h"
#include "services/fork_safety.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace Vostrel::Log::detail {
namespace {

constexpr std::size_t SlabSize = 64 * 1024;

// A slab of small rings: its slots follow this header. Slabs are only ever
// touched under SlabLock.
struct Slab {
    Slab* next;
    void* freeSlots; // each free slot holds the next one's address
    std::size_t used;
    std::size_t unused; // slots never handed out yet, at the slab's end
    std::size_t slotSize;
    char* slots() { return reinterpret_cast<char*>(this) + HeaderRoom; }
    // A whole slot's room, so that every slot lies within one page.
    static constexpr std::size_t HeaderRoom = 2048;
};

std::mutex SlabLock;
Slab* Slabs = nullptr; // every slab with a slot in use

void* mapped(std::size_t size, int flags = 0) noexcept {
    void* memory =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void touchEveryPage(void* memory, std::size_t size) noexcept {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t step = page > 0 ? static_cast<std::size_t>(page) : 4096;
    auto* bytes = static_cast<volatile char*>(memory);
    for (std::size_t at = 0; at < size; at += step)
        bytes[at] = 0;
}

Slab* newSlab(std::size_t slotSize) noexcept {
    void* memory = mapped(SlabSize);
    if (!memory) return nullptr;
    auto* slab = static_cast<Slab*>(memory);
    *slab = {Slabs, nullptr, 0, (SlabSize - Slab::HeaderRoom) / slotSize, slotSize};
    Slabs = slab;
    return slab;
}

// The slab that holds a slot.
Slab* slabOf(void* slot) {
    for (Slab* slab = Slabs; slab; slab = slab->next) {
        char* begin = reinterpret_cast<char*>(slab);
        if (slot >= begin && slot < begin + SlabSize) return slab;
    }
    return nullptr;
}

void* takeSlot(std::size_t slotSize) noexcept {
    const std::lock_guard<std::mutex> locked(SlabLock);
    Slab* slab = Slabs;
    while (slab && !slab->freeSlots && slab->unused == 0)
        slab = slab->next;
    if (!slab) slab = newSlab(slotSize);
    if (!slab) return nullptr;
    ++slab->used;
    if (void* slot = slab->freeSlots) {
        slab->freeSlots = *static_cast<void**>(slot);
        return slot;
    }
    const std::size_t index = (SlabSize - Slab::HeaderRoom) / slotSize - slab->unused--;
    return slab->slots() + index * slotSize;
}

void unlinkSlab(Slab* gone) {
    for (Slab** link = &Slabs; *link; link = &(*link)->next)
        if (*link == gone) {
            *link = gone->next;
            return;
        }
}

void giveSlotBack(void* slot) noexcept {
    const std::lock_guard<std::mutex> locked(SlabLock);
    Slab* slab = slabOf(slot);
    if (!slab) return;
    if (--slab->used == 0) {
        unlinkSlab(slab);
        munmap(slab, SlabSize);
        return;
    }
    *static_cast<void**>(slot) = slab->freeSlots;
    slab->freeSlots = slot;
}

ForkHeld<std::mutex> SlabsAcrossFork(SlabLock);

} // namespace

void* allocateRing(RingSize size, std::size_t bytes) noexcept {
    return size == RingSize::Small ? takeSlot(bytes) : mapped(bytes);
}

void* allocateFaultedInRing(RingSize size, std::size_t bytes) noexcept {
    if (size == RingSize::Small) return takeSlot(bytes);
    const int populate = Platform::populatedMappingFlags();
    void* memory = mapped(bytes, populate);
    if (memory && populate == 0) touchEveryPage(memory, bytes);
    return memory;
}

void releaseRing(void* ring, RingSize size, std::size_t bytes) noexcept {
    if (size == RingSize::Small)
        giveSlotBack(ring);
    else
        munmap(ring, bytes);
}

void lockRingMemoryForFork() noexcept {
    SlabsAcrossFork.prepare();
}

void unlockRingMemoryAfterFork(bool inChild) noexcept {
    SlabsAcrossFork.release(inChild);
}

} // namespace Vostrel::Log::detail
