// The frames of the process's other threads, gathered for a description:
// each thread is sent the question signal and writes its own frames into a
// slot prepared in advance, while the asking thread waits a bounded time.
// A thread that blocks the signal, is stopped, or has not answered by then
// is given up on. Async-signal-safe; one gathering at a time.
#ifndef VOSTREL_LOG_PROCESS_THREAD_GATHERING_H
#define VOSTREL_LOG_PROCESS_THREAD_GATHERING_H

#include <cstddef>
#include <cstdint>

namespace Vostrel::Log::detail {

// The most threads described one by one; the rest are counted.
constexpr std::size_t MostDescribedThreads = 256;
// The most frames of a thread.
constexpr std::size_t MostThreadFrames = 64;
// How long a gathering waits for the threads to answer, all told.
constexpr long GatheringBoundMs = 500;
// Stack that an asked thread's handler uses (the unwinder's state, its frame
// buffer and the handler's own frames: measured at 26 KiB for 44 frames).
// It runs on the thread's own stack, not on a signal stack, which a program
// may have made smaller than this.
constexpr std::size_t AnswerStackNeed = 32 * 1024;

struct GatheredThread {
    long id;
    bool answered;
    std::size_t frameCount; // innermost first: the interrupted instruction, then return addresses
    const std::uintptr_t* frames;
};

// Installs the handler that answers the question signal, once. Not
// async-signal-safe; a gathering before it asks no thread.
void prepareThreadGathering() noexcept;

// Asks every other thread for its frames, and waits for the answers at most
// GatheringBoundMs. Gives how many threads `thread` can then report;
// `notListed` gets how many more there were past MostDescribedThreads.
std::size_t gatherOtherThreads(std::size_t& notListed) noexcept;
// Thread `index` (below what gatherOtherThreads gave) of the last gathering.
GatheredThread gatheredThread(std::size_t index) noexcept;

} // namespace Vostrel::Log::detail

#endif
