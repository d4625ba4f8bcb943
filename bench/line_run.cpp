#include "line_run.h"

#include "barrier.h"

#include <time.h>

#include <atomic>
#include <chrono>

namespace VostrelBench {

namespace {

using Clock = std::chrono::steady_clock;

// Google Benchmark runs one case at a time, so one set serves every run.
Barrier RunBarrier;
std::atomic<std::int64_t> LinesWritten{0};
std::atomic<std::int64_t> ThreadCpuNanoseconds{0};
Clock::time_point RunStart;
std::int64_t ProcessCpuAtStart = 0;

std::int64_t cpuNanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

std::int64_t threadCpuNanoseconds() {
    return cpuNanoseconds(CLOCK_THREAD_CPUTIME_ID);
}

} // namespace

LineRun::LineRun(benchmark::State& state) : state_(state) {
    // No thread adds its lines before this barrier, and the last run's
    // threads have all finished: thread 0 may reset the count.
    if (state_.thread_index() == 0) {
        LinesWritten.store(0);
        ThreadCpuNanoseconds.store(0);
    }
    RunBarrier.arriveAndWait(state_.threads());
    if (state_.thread_index() == 0) {
        RunStart = Clock::now();
        ProcessCpuAtStart = cpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    }
    cpuAtStart_ = threadCpuNanoseconds();
}

void LineRun::finish(const std::function<void()>& beforeClockStops) {
    ThreadCpuNanoseconds.fetch_add(threadCpuNanoseconds() - cpuAtStart_);
    LinesWritten.fetch_add(static_cast<std::int64_t>(state_.iterations()));
    RunBarrier.arriveAndWait(state_.threads());
    if (state_.thread_index() != 0) return;
    if (beforeClockStops) beforeClockStops();
    const std::chrono::duration<double, std::nano> wall = Clock::now() - RunStart;
    const std::int64_t processCpu = cpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID) - ProcessCpuAtStart;
    const auto lines = static_cast<double>(LinesWritten.load());
    // Counters are summed over threads: only thread 0 sets them.
    state_.counters["ns_per_line"] = benchmark::Counter(wall.count() / lines);
    state_.counters["cpu_ns_per_line"] =
        benchmark::Counter(static_cast<double>(ThreadCpuNanoseconds.load()) / lines);
    state_.counters["process_cpu_ns_per_line"] =
        benchmark::Counter(static_cast<double>(processCpu) / lines);
}

} // namespace VostrelBench
