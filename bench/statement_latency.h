// The latency of single statements, from one thread or several: every
// statement is timed on its own with the tick clock (statement_clock.h) and
// its time kept in memory made ready before the run. After the run each
// thread sorts its own samples, and thread 0 merges them and reports exact
// order statistics of all of them (no histogram): p50_ns, p99_ns, p999_ns
// and max_ns. Back to back, or paced in bursts as a thread that logs now and
// then makes them.
#ifndef VOSTREL_BENCH_STATEMENT_LATENCY_H
#define VOSTREL_BENCH_STATEMENT_LATENCY_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace VostrelBench {

// Statements timed per run, shared out among its threads.
constexpr std::int64_t TimedStatements = 1000 * 1000;
// A paced run: each thread makes bursts of PacedBurst statements, one burst
// a millisecond (a thread that logs now and then, whose every statement finds
// caches and the output as a quiet spell left them), PacedStatements in all.
constexpr std::int64_t PacedBurst = 20;
constexpr std::int64_t PacedStatements = 20 * 1000;
// Statements each thread makes untimed before the run, so that the figures
// are the steady state's: the thread's first use of the output, its buffers'
// first page faults and the code's first cache misses stay out of them.
constexpr std::int64_t WarmUpStatements = 1000;

// One per thread of a run (at most MaxThreads of them), with Iterations(1):
// the one iteration times all of this thread's statements.
class LatencyRun {
public:
    static constexpr int MaxThreads = 64;

    // Makes room for this thread's `statements` samples, then waits for every
    // thread (so that thread 0 has set the output up before anyone logs).
    LatencyRun(benchmark::State& state, std::int64_t statements);
    // Waits for every thread's warm-up, then starts the run.
    void start();
    // Where this thread's statements put their times, in ticks.
    std::uint64_t* samples() { return samples_->data(); }
    std::int64_t statements() const { return static_cast<std::int64_t>(samples_->size()); }
    // Waits for every thread's statements, then reports.
    void finish();

private:
    benchmark::State& state_;
    std::vector<std::uint64_t>* samples_;
};

// Runs `timeStatements(samples, count)`, which makes `count` statements and
// puts the time of the i-th in samples[i], from every thread of the run.
// Thread 0 makes the `Output` before any thread logs and destroys it after
// every thread has finished.
template <class Output, class TimeStatements>
void measureStatementLatency(benchmark::State& state, TimeStatements timeStatements) {
    std::optional<Output> output;
    if (state.thread_index() == 0) output.emplace();
    LatencyRun run(state, std::max(TimedStatements / state.threads(), WarmUpStatements));
    timeStatements(run.samples(), WarmUpStatements);
    run.start();
    for (auto _ : state)
        timeStatements(run.samples(), run.statements());
    run.finish();
}

// Sleeps until `deadline` on CLOCK_MONOTONIC, in nanoseconds, then gives the
// next one a millisecond later.
std::uint64_t sleepUntilNextBurst(std::uint64_t deadline);

// The same, paced: PacedStatements from every thread, in bursts of
// PacedBurst a millisecond apart.
template <class Output, class TimeStatements>
void measurePacedStatementLatency(benchmark::State& state, TimeStatements timeStatements) {
    std::optional<Output> output;
    if (state.thread_index() == 0) output.emplace();
    LatencyRun run(state, PacedStatements);
    timeStatements(run.samples(), WarmUpStatements);
    run.start();
    for (auto _ : state) {
        std::uint64_t deadline = 0;
        for (std::int64_t first = 0; first < run.statements(); first += PacedBurst) {
            deadline = sleepUntilNextBurst(deadline);
            timeStatements(run.samples() + first, std::min(PacedBurst, run.statements() - first));
        }
    }
    run.finish();
}
} // namespace VostrelBench

#endif
