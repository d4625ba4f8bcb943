/*
 * Replaces the global allocation operators with ones over malloc and free that can count a
 * thread's allocations and fail a chosen one. Each form of new goes through allocate() and each
 * form of delete through release(), and both touch the tally only between arm() and disarm(). That
 * state is thread_local, so arming one thread leaves the others alone.
 */
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

// The replacements hand out malloc'ed memory from operator new and free it in
// operator delete; once inlined, GCC takes that pairing for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

thread_local bool Armed = false;
thread_local long AllocationsLeft = 0; // the allocation that brings it to 0 fails
thread_local FailingAllocator::Tally Counted{0, 0};

void* allocate(std::size_t size) noexcept {
    if (Armed) {
        ++Counted.allocations;
        // With failAt 3 the count goes 3, 2, 1, 0 and the third allocation fails; from then on it
        // stays at 0 and later ones succeed, as they do when armed with 0.
        if (AllocationsLeft > 0 && --AllocationsLeft == 0) return nullptr;
    }
    // malloc(0) may return null, which would read as a failure here.
    void* block = std::malloc(size ? size : 1);
    if (block && Armed) ++Counted.liveBlocks;
    return block;
}

void release(void* block) noexcept {
    // Deleting null is legal and must not lower the tally.
    if (!block) return;
    if (Armed) --Counted.liveBlocks;
    std::free(block);
}

void* allocateOrThrow(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}

} // namespace

namespace FailingAllocator {

void arm(long failAt) {
    Counted = {0, 0};
    AllocationsLeft = failAt;
    Armed = true;
}

Tally disarm() {
    Armed = false;
    return Counted;
}

} // namespace FailingAllocator

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
