// The clock that times single log statements: the processor's time-stamp
// counter, read between two LFENCEs so that the statement neither begins
// before the first reading nor ends after the second. On x86-64 with an
// invariant counter (constant_tsc, nonstop_tsc) it ticks at one rate on every
// core, so that a thread that moves to another core mid-statement is still
// timed right. It is the cheapest reading there is: no vDSO call, no retry
// when the kernel updates its clock data, nothing that turns into a system
// call on a machine whose clock source is not the counter. Ticks become
// nanoseconds by a rate measured against CLOCK_MONOTONIC over each run.
// Elsewhere the clock is CLOCK_MONOTONIC itself, in nanoseconds.
#ifndef VOSTREL_BENCH_STATEMENT_CLOCK_H
#define VOSTREL_BENCH_STATEMENT_CLOCK_H

#include <time.h>

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace VostrelBench {

inline std::uint64_t monotonicNanoseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

inline std::uint64_t readTicks() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_lfence();
    const std::uint64_t ticks = __rdtsc();
    _mm_lfence();
    return ticks;
#else
    return monotonicNanoseconds();
#endif
}

// The ticks from `start` to `end`; never negative, should two cores' counters
// disagree.
inline std::uint64_t ticksBetween(std::uint64_t start, std::uint64_t end) noexcept {
    return end > start ? end - start : 0;
}

// The counter's rate over a span of time, both clocks read at its ends.
class TickRate {
public:
    void start() noexcept {
        ticks_ = readTicks();
        nanoseconds_ = monotonicNanoseconds();
    }
    // Nanoseconds per tick since start().
    double stop() const noexcept {
        const std::uint64_t ticks = ticksBetween(ticks_, readTicks());
        const std::uint64_t nanoseconds = monotonicNanoseconds() - nanoseconds_;
        return ticks == 0 ? 1.0 : static_cast<double>(nanoseconds) / static_cast<double>(ticks);
    }

private:
    std::uint64_t ticks_ = 0;
    std::uint64_t nanoseconds_ = 0;
};

} // namespace VostrelBench

#endif
