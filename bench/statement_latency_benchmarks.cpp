// What a calling thread pays for one statement of an int, a double and short
// texts ("request i took 16.6 ms"): ours to the facility's own log file, the
// floor (statement_floor.h), spdlog's synchronous and asynchronous loggers on
// a file, and glog's LOG(INFO) to its file. Each case runs paced (bursts of 20
// statements a millisecond apart) and back to back, at 1, 4 and 8 threads,
// and reports the statements' p50_ns, p99_ns, p999_ns and max_ns.
#include "bench_support.h"
#include "client_messages.h"
#include "peer_messages.h"
#include "scratch_files.h"
#include "statement_floor.h"
#include "statement_latency.h"

#include <vostrel/log.h>

#include <benchmark/benchmark.h>

#if VOSTREL_BENCH_WITH_SPDLOG
#include "spdlog_line_logger.h"

#include <spdlog/async.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <memory>
#endif
#if VOSTREL_BENCH_WITH_GLOG
#include "glog_output.h"
#endif

namespace {

using VostrelBench::measurePacedStatementLatency;
using VostrelBench::measureStatementLatency;

// The double of every statement, read at run time so that no one formats a constant.
volatile double Took = 16.6;

// Registers a latency case paced and back to back, at 1, 4 and 8 threads.
#define VOSTREL_LATENCY_CASES(Name, Output, timeStatements)                                        \
    void BM_##Name##_PacedLatency(benchmark::State& state) {                                       \
        measurePacedStatementLatency<Output>(state, timeStatements);                               \
    }                                                                                              \
    BENCHMARK(BM_##Name##_PacedLatency)->Iterations(1)->Threads(1)->Threads(4)->Threads(8);        \
    void BM_##Name##_BackToBackLatency(benchmark::State& state) {                                  \
        measureStatementLatency<Output>(state, timeStatements);                                    \
    }                                                                                              \
    BENCHMARK(BM_##Name##_BackToBackLatency)->Iterations(1)->Threads(1)->Threads(4)->Threads(8)

struct NoOutput {};

void floorStatements(std::uint64_t* ticks, std::int64_t count) {
    VostrelBench::timeFloorRequestTimes(ticks, count, Took);
}
VOSTREL_LATENCY_CASES(Floor, NoOutput, floorStatements);

struct OursLogFile {
    OursLogFile() { Vostrel::Log::setLogFile(VostrelBench::scratchPath("ours.log")); }
    ~OursLogFile() {
        Vostrel::Log::setStream(VostrelBench::discardStream());
        VostrelBench::emptyScratchDirectory();
    }
};

void ourStatements(std::uint64_t* ticks, std::int64_t count) {
    timeRequestTimeMessages(VostrelBench::channels().render, ticks, count, Took);
}
VOSTREL_LATENCY_CASES(Ours, OursLogFile, ourStatements);

#if VOSTREL_BENCH_WITH_SPDLOG
// Made by thread 0 before the run's threads start and read by all of them
// after; the run's barrier orders the two.
std::shared_ptr<spdlog::logger> Logger;

std::shared_ptr<spdlog::sinks::basic_file_sink_mt> spdlogFile() {
    return std::make_shared<spdlog::sinks::basic_file_sink_mt>(
        VostrelBench::scratchPath("spdlog.log"), true);
}

struct SpdlogSynchronous {
    SpdlogSynchronous() { Logger = VostrelBench::makeSpdlogLineLogger(spdlogFile()); }
    ~SpdlogSynchronous() {
        Logger.reset();
        VostrelBench::emptyScratchDirectory();
    }
};

// spdlog's default queue (8192 messages) and one thread to empty it.
struct SpdlogAsynchronous {
    std::shared_ptr<spdlog::details::thread_pool> pool =
        std::make_shared<spdlog::details::thread_pool>(8192, 1);
    SpdlogAsynchronous() { Logger = VostrelBench::makeSpdlogAsyncLineLogger(spdlogFile(), pool); }
    ~SpdlogAsynchronous() {
        Logger.reset();
        pool.reset();
        VostrelBench::emptyScratchDirectory();
    }
};

void spdlogStatements(std::uint64_t* ticks, std::int64_t count) {
    spdlogTimedRequestTimes(*Logger, ticks, count, Took);
}
VOSTREL_LATENCY_CASES(SpdlogSync, SpdlogSynchronous, spdlogStatements);
VOSTREL_LATENCY_CASES(SpdlogAsync, SpdlogAsynchronous, spdlogStatements);
#endif

#if VOSTREL_BENCH_WITH_GLOG
struct GlogLogFile {
    GlogLogFile() { VostrelBench::useGlogOutput(VostrelBench::GlogOutput::LogFile); }
    ~GlogLogFile() {
        VostrelBench::useGlogOutput(VostrelBench::GlogOutput::DiscardingSink);
        VostrelBench::emptyScratchDirectory();
    }
};

void glogStatements(std::uint64_t* ticks, std::int64_t count) {
    glogTimedRequestTimes(ticks, count, Took);
}
VOSTREL_LATENCY_CASES(Glog, GlogLogFile, glogStatements);
#endif

} // namespace
