// The peers writing the same whole line as ours, in the same run: spdlog
// (thread-safe sinks, our header's layout in local time, then the text) and
// glog (LOG(INFO), its own prefix). Figures: ns_per_line.
#include "line_run.h"
#include "peer_messages.h"
#include "scratch_files.h"

#include <benchmark/benchmark.h>

#if VOSTREL_BENCH_WITH_SPDLOG
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <memory>
#endif
#if VOSTREL_BENCH_WITH_GLOG
#include "glog_output.h"
#endif

namespace {

using VostrelBench::measureLines;

#if VOSTREL_BENCH_WITH_SPDLOG
// Made by thread 0 before the run's threads start and read by all of them
// after; the run's barrier orders the two.
std::shared_ptr<spdlog::logger> LineLogger;

void makeLineLogger(spdlog::sink_ptr sink) {
    auto logger = std::make_shared<spdlog::logger>("render", std::move(sink));
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%n %l][%Y/%m/%d:%H:%M:%S] %v", spdlog::pattern_time_type::local));
    logger->set_level(spdlog::level::info);
    LineLogger = std::move(logger);
}

struct SpdlogLogFile {
    SpdlogLogFile() {
        makeLineLogger(std::make_shared<spdlog::sinks::basic_file_sink_mt>(
            VostrelBench::scratchPath("spdlog.log"), true));
    }
    ~SpdlogLogFile() {
        LineLogger.reset();
        VostrelBench::emptyScratchDirectory();
    }
};

struct SpdlogStandardError {
    VostrelBench::StandardErrorToNull quiet;
    SpdlogStandardError() { makeLineLogger(std::make_shared<spdlog::sinks::stderr_sink_mt>()); }
    ~SpdlogStandardError() { LineLogger.reset(); }
};

void spdlogLines(int thread, std::int64_t first, std::int64_t count) {
    spdlogFrameLines(*LineLogger, thread, first, count);
}

void BM_Spdlog_LineToFile(benchmark::State& state) {
    measureLines<SpdlogLogFile>(state, spdlogLines);
}
BENCHMARK(BM_Spdlog_LineToFile)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

void BM_Spdlog_LineToStandardError(benchmark::State& state) {
    measureLines<SpdlogStandardError>(state, spdlogLines);
}
BENCHMARK(BM_Spdlog_LineToStandardError)->Threads(1)->Threads(8)->UseRealTime();
#endif

#if VOSTREL_BENCH_WITH_GLOG
struct GlogLogFile {
    GlogLogFile() { VostrelBench::useGlogOutput(VostrelBench::GlogOutput::LogFile); }
    ~GlogLogFile() {
        VostrelBench::useGlogOutput(VostrelBench::GlogOutput::DiscardingSink);
        VostrelBench::emptyScratchDirectory();
    }
};

struct GlogStandardError {
    VostrelBench::StandardErrorToNull quiet;
    GlogStandardError() { VostrelBench::useGlogOutput(VostrelBench::GlogOutput::StandardError); }
    ~GlogStandardError() { VostrelBench::useGlogOutput(VostrelBench::GlogOutput::DiscardingSink); }
};

void BM_Glog_LineToFile(benchmark::State& state) {
    measureLines<GlogLogFile>(state, glogFrameLines);
}
BENCHMARK(BM_Glog_LineToFile)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

void BM_Glog_LineToStandardError(benchmark::State& state) {
    measureLines<GlogStandardError>(state, glogFrameLines);
}
BENCHMARK(BM_Glog_LineToStandardError)->Threads(1)->Threads(8)->UseRealTime();
#endif

} // namespace
