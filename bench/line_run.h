// Whole-line cases from several threads, timed as a user would see them: the
// wall time of the whole run divided by the lines that all its threads wrote.
// Google Benchmark's own real time is kept per thread and then combined by a
// convention of its own; ns_per_line does not depend on that convention.
#ifndef VOSTREL_BENCH_LINE_RUN_H
#define VOSTREL_BENCH_LINE_RUN_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

namespace VostrelBench {

// Lines per call into the call site's library, so that the call weighs
// little beside the lines.
constexpr std::int64_t LineBatch = 100;

// One per thread of a run. Every thread waits for the others before the
// clock starts and after its own loop, so that the clock spans the slowest
// thread too. Thread 0 reports ns_per_line (wall time per line) and
// cpu_ns_per_line (the CPU time of all the run's threads per line; the rest
// of threads x ns_per_line was spent waiting off the CPU).
class LineRun {
public:
    explicit LineRun(benchmark::State& state);
    void finish();

private:
    benchmark::State& state_;
    std::int64_t cpuAtStart_ = 0;
};

// Runs `logLines(thread, first, count)` in batches from every thread. Thread
// 0 sets the output up (an `Output` made before any thread logs) and tears it
// down (the Output destroyed after every thread has finished).
template <class Output, class LogLines>
void measureLines(benchmark::State& state, LogLines logLines) {
    std::optional<Output> output;
    if (state.thread_index() == 0) output.emplace();
    LineRun run(state);
    const int thread = state.thread_index();
    std::int64_t first = 0;
    while (state.KeepRunningBatch(LineBatch)) {
        logLines(thread, first, LineBatch);
        first += LineBatch;
    }
    run.finish();
}

} // namespace VostrelBench

#endif
