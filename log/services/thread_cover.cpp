// The stacks are mapped with one page more, below them, that no access may
// touch: a handler that runs out of its stack faults at once rather than
// write over whatever memory lies below.
#include "services/thread_cover.h"

#include "platform/platform.h"
#include "services/thread_end.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace Vostrel::Log::detail {
namespace {

// Room for the signal frame, the unwinder and the symbolizer's buffers.
constexpr std::size_t StackSize = 64 * 1024;

std::atomic<bool> Covering{false};

// Constant-initialised, so a thread's first test costs no set-up.
thread_local bool Covered = false;

std::size_t pageSize() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

// The thread's own stack, given back when the thread ends: disabled first,
// so that no signal is delivered onto unmapped memory. `memory` is the
// mapping, the guard page first.
void releaseStack(void* memory) {
    const std::size_t guard = pageSize();
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_sp == static_cast<char*>(memory) + guard) {
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
    }
    munmap(memory, guard + StackSize);
}

ThreadEndAction ReleaseAtThreadEnd(releaseStack);

void giveAlternateStack() noexcept {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    const std::size_t guard = pageSize();
    void* memory = mmap(nullptr, guard + StackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | Platform::stackMappingFlags(), -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t alternate{};
    alternate.ss_sp = static_cast<char*>(memory) + guard;
    alternate.ss_size = StackSize;
    if (mprotect(memory, guard, PROT_NONE) != 0 || sigaltstack(&alternate, nullptr) != 0) {
        munmap(memory, guard + StackSize);
        return;
    }
    if (!ReleaseAtThreadEnd.set(memory)) {
        // Nothing would give it back: the thread goes without.
        releaseStack(memory);
    }
}

void coverForTheThreadsLife() noexcept {
    if (!Covering.load(std::memory_order_acquire)) return;
    // Set first: a thread that logs from an action at its end after its
    // stack was released does not make another.
    Covered = true;
    giveAlternateStack();
}

} // namespace

void startCoveringThreads() noexcept {
    Covering.store(true, std::memory_order_release);
}

void coverThisThread() noexcept {
    if (Covered) return;
    coverForTheThreadsLife();
}

} // namespace Vostrel::Log::detail
