#include "line_run.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace VostrelBench {

namespace {

using Clock = std::chrono::steady_clock;

// A barrier that can be passed again and again (C++17 has none).
class Barrier {
public:
    void arriveAndWait(int parties) {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t generation = generation_;
        if (++arrived_ == parties) {
            arrived_ = 0;
            ++generation_;
            passed_.notify_all();
            return;
        }
        passed_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable passed_;
    int arrived_ = 0;
    std::uint64_t generation_ = 0;
};

// Google Benchmark runs one case at a time, so one set serves every run.
Barrier RunBarrier;
std::atomic<std::int64_t> LinesWritten{0};
std::atomic<std::int64_t> ThreadCpuNanoseconds{0};
Clock::time_point RunStart;

std::int64_t threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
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
    if (state_.thread_index() == 0) RunStart = Clock::now();
    cpuAtStart_ = threadCpuNanoseconds();
}

void LineRun::finish() {
    ThreadCpuNanoseconds.fetch_add(threadCpuNanoseconds() - cpuAtStart_);
    LinesWritten.fetch_add(static_cast<std::int64_t>(state_.iterations()));
    RunBarrier.arriveAndWait(state_.threads());
    if (state_.thread_index() != 0) return;
    const std::chrono::duration<double, std::nano> wall = Clock::now() - RunStart;
    const auto lines = static_cast<double>(LinesWritten.load());
    // Counters are summed over threads: only thread 0 sets them.
    state_.counters["ns_per_line"] = benchmark::Counter(wall.count() / lines);
    state_.counters["cpu_ns_per_line"] =
        benchmark::Counter(static_cast<double>(ThreadCpuNanoseconds.load()) / lines);
}

} // namespace VostrelBench
