// Each slot moves Asked -> Writing -> Answered under its answering thread, or
// Asked -> GivenUp under the asking one at the deadline, whichever comes
// first; the gathering's number in the state keeps a late answer to an
// earlier gathering out of a later one's slot.
#include "process/thread_gathering.h"

#include "platform/platform.h"
#include "process/backtrace.h"
#include "process/startup_code.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace Vostrel::Log::detail {
namespace {

enum Phase : std::uint32_t { Idle = 0, Asked = 1, Writing = 2, Answered = 3, GivenUp = 4 };

constexpr std::uint32_t stateOf(std::uint32_t gathering, Phase phase) {
    return gathering << 3 | phase;
}
constexpr Phase phaseOf(std::uint32_t state) {
    return static_cast<Phase>(state & 7);
}

struct Slot {
    std::atomic<long> id{0};
    std::atomic<std::uint32_t> state{Idle};
    std::size_t frameCount = 0;
    std::uintptr_t frames[MostThreadFrames] = {};
};

// Prepared room: constant-initialised, so that it lies in .bss and takes no
// resident page until the first gathering writes to it.
Slot Slots[MostDescribedThreads];
std::atomic<std::size_t> SlotsInUse{0};
std::uint32_t Gathering = 0; // the asking thread's alone
std::atomic<bool> Prepared{false};

void answer(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    const long self = Platform::currentThreadId();
    const std::size_t inUse = SlotsInUse.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < inUse; ++i) {
        Slot& slot = Slots[i];
        if (slot.id.load(std::memory_order_relaxed) != self) continue;
        std::uint32_t asked = slot.state.load(std::memory_order_acquire);
        if (phaseOf(asked) != Asked) break;
        const std::uint32_t gathering = asked >> 3;
        if (!slot.state.compare_exchange_strong(asked, stateOf(gathering, Writing),
                                                std::memory_order_acquire))
            break;
        slot.frameCount = interruptedFrames(context, slot.frames, MostThreadFrames);
        // Unless the asking thread gave up and went on to a later gathering.
        std::uint32_t writing = stateOf(gathering, Writing);
        slot.state.compare_exchange_strong(writing, stateOf(gathering, Answered),
                                           std::memory_order_release);
        break;
    }
    errno = savedErrno;
}

// Whether the question signal still reaches this unit's handler: a main
// library may have taken it since, and a signal with no handler would end
// the process.
bool handlerInPlace(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
           current.sa_sigaction == answer;
}

long millisecondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

bool allAnswered(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (phaseOf(Slots[i].state.load(std::memory_order_acquire)) == Asked ||
            phaseOf(Slots[i].state.load(std::memory_order_acquire)) == Writing)
            return false;
    return true;
}

void awaitAnswers(std::size_t count, const timespec& start) {
    while (!allAnswered(count) && millisecondsSince(start) < GatheringBoundMs) {
        const timespec aWhile{0, 200000};
        nanosleep(&aWhile, nullptr);
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t asked = stateOf(Gathering, Asked);
        Slots[i].state.compare_exchange_strong(asked, stateOf(Gathering, GivenUp),
                                               std::memory_order_acq_rel);
    }
}

} // namespace

VOSTREL_STARTUP_CODE void prepareThreadGathering() noexcept {
    const int signal = Platform::threadQuestionSignal();
    if (signal == 0 || Prepared.exchange(true)) return;
    struct sigaction action {};
    action.sa_sigaction = answer;
    // No SA_ONSTACK: the unwinder needs more room than a signal stack that a
    // program gave one of its threads may have (AnswerStackNeed).
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

std::size_t gatherOtherThreads(std::size_t& notListed) noexcept {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long ids[MostDescribedThreads];
    const std::size_t count = Platform::listOtherThreads(ids, MostDescribedThreads, notListed);
    const int signal = Platform::threadQuestionSignal();
    const bool asking = signal != 0 && handlerInPlace(signal);
    ++Gathering;
    SlotsInUse.store(0, std::memory_order_release);
    for (std::size_t i = 0; i < count; ++i) {
        Slots[i].id.store(ids[i], std::memory_order_relaxed);
        Slots[i].frameCount = 0;
        Slots[i].state.store(stateOf(Gathering, asking ? Asked : GivenUp),
                             std::memory_order_relaxed);
    }
    SlotsInUse.store(count, std::memory_order_release);
    for (std::size_t i = 0; asking && i < count; ++i)
        if (!Platform::signalThread(ids[i], signal)) {
            // Gone since it was listed: nothing to describe.
            Slots[i].state.store(stateOf(Gathering, GivenUp), std::memory_order_relaxed);
            Slots[i].id.store(0, std::memory_order_relaxed);
        }
    awaitAnswers(count, start);
    return count;
}

GatheredThread gatheredThread(std::size_t index) noexcept {
    const Slot& slot = Slots[index];
    const bool answered =
        slot.state.load(std::memory_order_acquire) == stateOf(Gathering, Answered);
    return {slot.id.load(std::memory_order_relaxed), answered, answered ? slot.frameCount : 0,
            slot.frames};
}

} // namespace Vostrel::Log::detail
