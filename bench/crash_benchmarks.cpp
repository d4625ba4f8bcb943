// The time from a fault to the end of the process, with 8 and with 64
// threads each waiting in a known function: the whole description (the
// faulting thread, every other thread asked and described, the modules) and
// the signal's default ending. Each iteration forks a child that starts the
// threads, installs the crash handlers and faults; the parent times from the
// child's last reading of the clock before the fault to waitpid's return.
#include "scratch_files.h"

#include <vostrel/log.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex JobsLock;
std::condition_variable JobCame; // never notified
std::atomic<int> Waiting{0};

__attribute__((noinline)) void waitForJob() {
    std::unique_lock<std::mutex> lock(JobsLock);
    Waiting.fetch_add(1);
    JobCame.wait(lock, [] { return false; });
}

std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void faultAmongWaitingThreads(int threads, int report, const std::string& log) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    Vostrel::Log::installCrashHandlers();
    Vostrel::Log::setLogFile(log);
    VOSTREL_LOG(Vostrel::Log::Level::Error, Vostrel::Log::Channel()) << "threads start";
    for (int i = 0; i < threads; ++i)
        std::thread(waitForJob).detach();
    while (Waiting.load() < threads)
        std::this_thread::yield();
    const std::int64_t fault = monotonicNs();
    (void)!write(report, &fault, sizeof fault);
    *static_cast<volatile int*>(nullptr) = 1;
    std::_Exit(3);
}

void BM_FaultToEnd(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const std::string log = VostrelBench::scratchPath("crash.log");
    for (auto _ : state) {
        int report[2];
        if (pipe(report) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) faultAmongWaitingThreads(threads, report[1], log);
        close(report[1]);
        std::int64_t fault = 0;
        const bool read = ::read(report[0], &fault, sizeof fault) == sizeof fault;
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        const std::int64_t end = monotonicNs();
        if (!read || !WIFSIGNALED(status) || WTERMSIG(status) != SIGSEGV) {
            state.SkipWithError("the child did not end by its fault");
            return;
        }
        state.SetIterationTime(static_cast<double>(end - fault) * 1e-9);
        VostrelBench::emptyScratchDirectory();
    }
}
BENCHMARK(BM_FaultToEnd)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    VostrelBench::removeScratchDirectory();
    return 0;
}
