// The resident memory that a logger keeps for threads that logged: many
// threads each log one line to a log file, and the process prints its VmRSS
// (KiB) once they are all parked on a barrier ("alive") or once they have
// all ended ("ended"). The same threads logging nothing ("idle") give the
// figure to subtract, so that what the threads themselves cost (stacks,
// thread control blocks, glibc's cache of ended threads' stacks) does not
// count. Each figure comes from a fresh process: scripts/bench-log-file
// runs this program and prints the differences.
//   vostrel_bench_thread_memory ours|spdlog idle|log alive|ended [threads]
#include "barrier.h"
#include "scratch_files.h"

#include <vostrel/log.h>

#if VOSTREL_BENCH_WITH_SPDLOG
#include "spdlog_line_logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vostrel;

namespace {

// Every thread, the idle ones too, first does what any thread of a real
// program does: it uses some of its stack (this much, more than a log
// statement needs, so that the stack pages the statement uses are resident
// in both runs) and allocates (so that malloc gives it an arena while all
// the threads live; otherwise how many arenas the ending threads make
// depends on how their ends happen to overlap). The difference is then what
// the logger keeps for a thread beyond the thread itself.
constexpr std::size_t TouchedStack = 64 * 1024;

// After the threads ended, how long the process waits before it measures:
// longer than the facility's one-second rule, so that a writer that gives an
// ended thread's buffers back once it has written them has had its turn.
constexpr auto SettleAfterEnd = std::chrono::milliseconds(1200);

__attribute__((noinline)) void touchStack() {
    char room[TouchedStack];
    std::memset(room, 1, sizeof room);
    asm volatile("" : : "r"(room) : "memory"); // the stores happen
}

void allocateOnce() {
    void* volatile block = std::malloc(64); // volatile: the pair is not left out
    std::free(block);
}

class Logger {
public:
    virtual ~Logger() = default;
    virtual void logOneLine(int thread) = 0;
    // Hands every line logged so far to the kernel.
    virtual void flush() = 0;
};

class OursLogger : public Logger {
public:
    OursLogger() {
        Log::setLevel(Log::Level::Message, false);
        Log::enableChannel(render_);
        Log::setLogFile(VostrelBench::scratchPath("ours.log"));
    }
    void logOneLine(int thread) override {
        VOSTREL_LOG(Log::Level::Message, render_) << "thread " << thread << " started";
    }
    void flush() override { Log::flush(); }

private:
    Log::Channel render_{"render"};
};

#if VOSTREL_BENCH_WITH_SPDLOG
class SpdlogLogger : public Logger {
public:
    SpdlogLogger()
        : logger_(VostrelBench::makeSpdlogLineLogger(
              std::make_shared<spdlog::sinks::basic_file_sink_mt>(
                  VostrelBench::scratchPath("spdlog.log"), true))) {}
    void logOneLine(int thread) override { logger_->info("thread {} started", thread); }
    void flush() override { logger_->flush(); }

private:
    std::shared_ptr<spdlog::logger> logger_;
};
#endif

std::unique_ptr<Logger> makeLogger(const std::string& name) {
    if (name == "ours") return std::make_unique<OursLogger>();
#if VOSTREL_BENCH_WITH_SPDLOG
    if (name == "spdlog") return std::make_unique<SpdlogLogger>();
#endif
    return nullptr;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int usage() {
    std::fputs("usage: vostrel_bench_thread_memory ours|spdlog idle|log alive|ended [threads]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) return usage();
    const std::string mode = argv[2], state = argv[3];
    const int threads = argc == 5 ? std::atoi(argv[4]) : 1000;
    if ((mode != "idle" && mode != "log") || (state != "alive" && state != "ended") || threads < 1)
        return usage();
    // As in the benchmark executable: glog's and spdlog's fastest local time.
    setenv("TZ", ":/etc/localtime", 0);
    const std::unique_ptr<Logger> logger = makeLogger(argv[1]);
    if (!logger) {
        std::fprintf(stderr, "vostrel_bench_thread_memory: no logger '%s' in this build\n",
                     argv[1]);
        return 2;
    }
    // The output's own set-up (the file, the first line's work) is the same
    // in both runs: only the threads' lines differ.
    logger->logOneLine(-1);
    logger->flush();

    const bool logs = mode == "log", staysAlive = state == "alive";
    VostrelBench::Barrier logged, released;
    std::vector<std::thread> started;
    started.reserve(static_cast<std::size_t>(threads));
    for (int thread = 0; thread < threads; ++thread)
        started.emplace_back([&, thread] {
            touchStack();
            allocateOnce();
            if (logs) logger->logOneLine(thread);
            logged.arriveAndWait(threads + 1);
            if (staysAlive) released.arriveAndWait(threads + 1);
        });
    logged.arriveAndWait(threads + 1);

    long kib = -1;
    if (staysAlive) {
        logger->flush();
        kib = residentKiB();
        released.arriveAndWait(threads + 1);
    }
    for (std::thread& thread : started)
        thread.join();
    if (!staysAlive) {
        logger->flush();
        std::this_thread::sleep_for(SettleAfterEnd);
        logger->flush();
        kib = residentKiB();
    }
    std::printf("%ld\n", kib);
    VostrelBench::removeScratchDirectory();
    return kib < 0 ? 1 : 0;
}
