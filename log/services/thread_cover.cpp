// The stacks are mapped with one page more, below them, that no access may
// touch: a handler that runs out of its stack faults at once rather than
// write over whatever memory lies below.
#include "services/thread_cover.h"

#include "platform/platform.h"
#include "services/thread_end.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace Vostrel::Log::detail {
namespace {

// Room for the signal frame, the unwinder and the symbolizer's buffers.
constexpr std::size_t StackSize = 64 * 1024;
// What a handler must find left on the stack it starts on, or it moves to
// the facility's: the kernel's frame is already on it, and C's SIGSTKSZ
// (8 KiB) or the 13.5 KiB that sysconf gives for C++'s leave too little for
// the unwinder, the symbolizer and a line's buffer besides.
constexpr std::size_t HandlerRoom = StackSize / 2;

std::atomic<bool> Covering{false};

// Constant-initialised, so a thread's first test costs no set-up.
thread_local bool Covered = false;
// The facility's stack of this thread, past its guard page; null if none.
thread_local char* OwnStack = nullptr;

std::size_t pageSize() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

// The thread's own stack, given back when the thread ends: disabled first
// if it is the alternate stack, so that no signal is delivered onto unmapped
// memory. `memory` is the mapping, the guard page first.
void releaseStack(void* memory) {
    const std::size_t guard = pageSize();
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_sp == static_cast<char*>(memory) + guard) {
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
    }
    OwnStack = nullptr;
    munmap(memory, guard + StackSize);
}

ThreadEndAction ReleaseAtThreadEnd(releaseStack);

// An alternate stack of the thread's own is left in place: its owner may
// count on it. When it is too small for the handler, the facility's is
// kept apart for runWithHandlerRoom.
void giveStack() noexcept {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return;
    const bool hasOwn = !(current.ss_flags & SS_DISABLE);
    if (hasOwn && current.ss_size >= StackSize) return;
    const std::size_t guard = pageSize();
    void* memory = mmap(nullptr, guard + StackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | Platform::stackMappingFlags(), -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t alternate{};
    alternate.ss_sp = static_cast<char*>(memory) + guard;
    alternate.ss_size = StackSize;
    if (mprotect(memory, guard, PROT_NONE) != 0 ||
        (!hasOwn && sigaltstack(&alternate, nullptr) != 0)) {
        munmap(memory, guard + StackSize);
        return;
    }
    if (!ReleaseAtThreadEnd.set(memory)) {
        // Nothing would give it back: the thread goes without.
        releaseStack(memory);
        return;
    }
    OwnStack = static_cast<char*>(alternate.ss_sp);
}

void coverForTheThreadsLife() noexcept {
    if (!Covering.load(std::memory_order_acquire)) return;
    // Set first: a thread that logs from an action at its end after its
    // stack was released does not make another.
    Covered = true;
    giveStack();
}

// What the move to the facility's stack carries, kept at that stack's top.
struct Move {
    void (*body)(void*);
    void* argument;
    char* stack;
    stack_t previous; // the alternate stack the handler started on
    sigset_t mask;    // the handler's
};

// On the facility's stack. It becomes the alternate stack while the body
// runs: the kernel takes a thread to be on its alternate stack only while
// the stack pointer lies within it, so a signal that came now would
// otherwise be put at the top of the one the handler started on, over the
// handler's own frames. Every signal is blocked across the change.
void runMoved(void* carried) {
    Move& move = *static_cast<Move*>(carried);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &move.mask);
    stack_t own{};
    own.ss_sp = move.stack;
    own.ss_size = StackSize;
    sigaltstack(&own, &move.previous);
    pthread_sigmask(SIG_SETMASK, &move.mask, nullptr);
    move.body(move.argument);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    move.previous.ss_flags &= ~SS_ONSTACK;
    sigaltstack(&move.previous, nullptr);
    // The mask comes back once the stack pointer is back on that stack.
}

// Whether the handler runs on an alternate stack other than `own` with less
// than HandlerRoom left below `here`. On `own` itself (a handler nested in
// another one there) a move would start again at its top, over the frames
// of the handler below.
bool roomTooSmall(const char* here, const char* own) noexcept {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_ONSTACK)) return false;
    const char* low = static_cast<const char*>(current.ss_sp);
    if (low == own) return false;
    return here >= low && here < low + current.ss_size &&
           static_cast<std::size_t>(here - low) < HandlerRoom;
}

} // namespace

void startCoveringThreads() noexcept {
    Covering.store(true, std::memory_order_release);
}

void coverThisThread() noexcept {
    if (Covered) return;
    coverForTheThreadsLife();
}

void runWithHandlerRoom(void (*body)(void*), void* argument) noexcept {
    char* own = OwnStack;
    if (!own || !roomTooSmall(static_cast<const char*>(__builtin_frame_address(0)), own)) {
        body(argument);
        return;
    }
    // The carried state at the top of the stack, the frames below it.
    auto* move = reinterpret_cast<Move*>(own + StackSize - sizeof(Move));
    move->body = body;
    move->argument = argument;
    move->stack = own;
    if (!Platform::callOnStack(move, runMoved, move)) {
        body(argument);
        return;
    }
    pthread_sigmask(SIG_SETMASK, &move->mask, nullptr);
}

} // namespace Vostrel::Log::detail
