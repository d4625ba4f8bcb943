// Whole-line cases from several threads, timed as a user would see them: the
// wall time of the whole run divided by the lines that all its threads wrote.
// Google Benchmark's own real time is kept per thread and then combined by a
// convention of its own; ns_per_line does not depend on that convention.
#ifndef VOSTREL_BENCH_LINE_RUN_H
#define VOSTREL_BENCH_LINE_RUN_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace VostrelBench {

// Lines per call into the call site's library, so that the call weighs
// little beside the lines.
constexpr std::int64_t LineBatch = 100;

// One per thread of a run. Every thread waits for the others before the
// clock starts and after its own loop, so that the clock spans the slowest
// thread too. Thread 0 reports ns_per_line (wall time per line) and
// cpu_ns_per_line (the CPU time of all the run's threads per line; the rest
// of threads x ns_per_line was spent waiting off the CPU) and
// process_cpu_ns_per_line (the whole process's CPU time per line, a thread of
// the logger's own included, and whatever thread 0 does after the loops).
class LineRun {
public:
    explicit LineRun(benchmark::State& state);
    // Thread 0 runs `beforeClockStops`, if any, once every thread's loop has
    // ended and before the clock stops.
    void finish(const std::function<void()>& beforeClockStops = {});

private:
    benchmark::State& state_;
    std::int64_t cpuAtStart_ = 0;
};

namespace detail {
template <class Output, class LogLines, class Finish>
void runLines(benchmark::State& state, LogLines logLines, Finish finishOutput) {
    std::optional<Output> output;
    if (state.thread_index() == 0) output.emplace();
    LineRun run(state);
    const int thread = state.thread_index();
    std::int64_t first = 0;
    while (state.KeepRunningBatch(LineBatch)) {
        logLines(thread, first, LineBatch);
        first += LineBatch;
    }
    run.finish([&] { finishOutput(*output); });
}
} // namespace detail

// Runs `logLines(thread, first, count)` in batches from every thread, until
// the last statement has ended. Thread 0 sets the output up (an `Output` made
// before any thread logs) and tears it down (the Output destroyed after every
// thread has finished).
template <class Output, class LogLines>
void measureLines(benchmark::State& state, LogLines logLines) {
    detail::runLines<Output>(state, logLines, [](Output&) {});
}

// The same, until every line is on disk: the clock stops once thread 0's
// `output.flush()` has returned, which hands every line logged to the kernel.
template <class Output, class LogLines>
void measureLinesOnDisk(benchmark::State& state, LogLines logLines) {
    detail::runLines<Output>(state, logLines, [](Output& output) { output.flush(); });
}

} // namespace VostrelBench

#endif
