#include "statement_latency.h"

#include "barrier.h"
#include "statement_clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace VostrelBench {

namespace {

// Google Benchmark runs one case at a time, so one set serves every run; a
// run's threads have all ended before the next run's begin.
Barrier LatencyBarrier;
std::vector<std::uint64_t> ThreadSamples[LatencyRun::MaxThreads];
TickRate RunRate;
double NanosecondsPerTick = 1.0;

// All threads' samples, each thread's sorted already, in one sorted run.
std::vector<std::uint64_t> mergedSamples(int threads) {
    std::vector<std::uint64_t> merged;
    std::vector<std::uint64_t> next;
    for (int thread = 0; thread < threads; ++thread) {
        const std::vector<std::uint64_t>& samples = ThreadSamples[thread];
        next.clear();
        next.reserve(merged.size() + samples.size());
        std::merge(merged.begin(), merged.end(), samples.begin(), samples.end(),
                   std::back_inserter(next));
        merged.swap(next);
    }
    return merged;
}

// The nearest-rank percentile: the smallest sample that at least `share` of
// all samples do not exceed.
double percentileNs(const std::vector<std::uint64_t>& sorted, double share) {
    const auto count = static_cast<double>(sorted.size());
    auto rank = static_cast<std::size_t>(std::ceil(share * count));
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return static_cast<double>(sorted[rank - 1]) * NanosecondsPerTick;
}

} // namespace

std::uint64_t sleepUntilNextBurst(std::uint64_t deadline) {
    constexpr std::uint64_t Millisecond = 1000 * 1000;
    const std::uint64_t now = monotonicNanoseconds();
    // The first burst, or one that ran past its successor's time: from now.
    if (deadline < now) return now + Millisecond;
    const timespec until{static_cast<time_t>(deadline / 1000000000u),
                         static_cast<long>(deadline % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return deadline + Millisecond;
}

LatencyRun::LatencyRun(benchmark::State& state, std::int64_t statements)
    : state_(state), samples_(nullptr) {
    if (state_.threads() > MaxThreads) {
        std::fprintf(stderr, "a latency run takes at most %d threads\n", MaxThreads);
        std::abort();
    }
    samples_ = &ThreadSamples[state_.thread_index()];
    // Written once now, so that no page fault falls inside a timed statement.
    samples_->assign(static_cast<std::size_t>(std::max(statements, WarmUpStatements)), 0);
    LatencyBarrier.arriveAndWait(state_.threads());
}

void LatencyRun::start() {
    LatencyBarrier.arriveAndWait(state_.threads());
    if (state_.thread_index() == 0) RunRate.start();
}

void LatencyRun::finish() {
    LatencyBarrier.arriveAndWait(state_.threads());
    if (state_.thread_index() == 0) NanosecondsPerTick = RunRate.stop();
    std::sort(samples_->begin(), samples_->end());
    LatencyBarrier.arriveAndWait(state_.threads());
    if (state_.thread_index() != 0) return;
    const std::vector<std::uint64_t> all = mergedSamples(state_.threads());
    // Counters are summed over threads: only thread 0 sets them.
    state_.counters["statements"] = benchmark::Counter(static_cast<double>(all.size()));
    state_.counters["p50_ns"] = benchmark::Counter(percentileNs(all, 0.50));
    state_.counters["p99_ns"] = benchmark::Counter(percentileNs(all, 0.99));
    state_.counters["p999_ns"] = benchmark::Counter(percentileNs(all, 0.999));
    state_.counters["max_ns"] = benchmark::Counter(percentileNs(all, 1.0));
}

} // namespace VostrelBench
