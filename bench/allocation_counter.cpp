// The global operator new, replaced to count every allocation in the process
// (main libraries bind to it too). Kept apart from the code that allocates,
// so that the compiler never pairs a new-expression with this free.
#include "bench_support.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> Allocations{0};
} // namespace

void* operator new(std::size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

std::uint64_t VostrelBench::allocationCount() {
    return Allocations.load(std::memory_order_relaxed);
}
