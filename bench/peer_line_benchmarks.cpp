// The peers writing the same whole line as ours, in the same run: spdlog
// (thread-safe sinks, our header's layout in local time, then the text) and
// glog (LOG(INFO), its own prefix). Figures: ns_per_line; the latency cases
// the statement's percentiles.
#include "line_run.h"
#include "peer_messages.h"
#include "scratch_files.h"
#include "statement_latency.h"

#include <benchmark/benchmark.h>

#if VOSTREL_BENCH_WITH_SPDLOG
#include "spdlog_line_logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <memory>
#endif
#if VOSTREL_BENCH_WITH_GLOG
#include "glog_output.h"
#endif

namespace {

using VostrelBench::measureLines;
using VostrelBench::measureLinesOnDisk;
using VostrelBench::measureStatementLatency;

#if VOSTREL_BENCH_WITH_SPDLOG
// Made by thread 0 before the run's threads start and read by all of them
// after; the run's barrier orders the two.
std::shared_ptr<spdlog::logger> LineLogger;

// Its lifetime brackets a run. The constructor truncates spdlog.log, so no run begins with an
// earlier one's lines, and LineLogger holds the one reference to logger and sink.
struct SpdlogLogFile {
    SpdlogLogFile() {
        LineLogger =
            VostrelBench::makeSpdlogLineLogger(std::make_shared<spdlog::sinks::basic_file_sink_mt>(
                VostrelBench::scratchPath("spdlog.log"), true));
    }
    ~SpdlogLogFile() {
        // Dropping the logger closes the file, which has to come before the directory is emptied:
        // a deleted file that is still open keeps its disk space.
        LineLogger.reset();
        VostrelBench::emptyScratchDirectory();
    }
    // Hands what the sink has buffered to the kernel; it does not sync the file to the device.
    void flush() { LineLogger->flush(); }
};

// spdlog's way to have a warning on disk by the end of its statement.
struct SpdlogLogFileFlushedOnWarning : SpdlogLogFile {
    // The base constructor has already set LineLogger, so it can be used here. From warn up, a
    // message now flushes the sink before its call returns; info lines stay buffered.
    SpdlogLogFileFlushedOnWarning() { LineLogger->flush_on(spdlog::level::warn); }
};

struct SpdlogStandardError {
    // The order of construction matters: as a member, this redirects descriptor 2 before the
    // constructor's body makes the sink, and puts it back after the destructor's body has dropped
    // the logger. No line can reach the real standard error.
    VostrelBench::StandardErrorToNull quiet;
    SpdlogStandardError() {
        LineLogger =
            VostrelBench::makeSpdlogLineLogger(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    ~SpdlogStandardError() { LineLogger.reset(); }
};

// Binds the shared logger to the (thread, first, count) form that the measuring templates call.
// LineLogger is dereferenced unchecked, so an output object must be alive.
void spdlogLines(int thread, std::int64_t first, std::int64_t count) {
    spdlogFrameLines(*LineLogger, thread, first, count);
}

void spdlogWarnings(int thread, std::int64_t first, std::int64_t count) {
    spdlogFrameWarnings(*LineLogger, thread, first, count);
}

void BM_Spdlog_LineToFile(benchmark::State& state) {
    measureLines<SpdlogLogFile>(state, spdlogLines);
}
// Threads wait for each other on the sink's mutex. Waiting uses no processor time, so the case
// goes by wall-clock time.
BENCHMARK(BM_Spdlog_LineToFile)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

void BM_Spdlog_IntLineToFileOnDisk(benchmark::State& state) {
    measureLinesOnDisk<SpdlogLogFile>(state,
                                      [](int thread, std::int64_t first, std::int64_t count) {
                                          // The thread number is passed on but not written: this
                                          // message has a single operand, the request's index.
                                          spdlogRequestLines(*LineLogger, thread, first, count);
                                      });
}
BENCHMARK(BM_Spdlog_IntLineToFileOnDisk)->Threads(1)->Threads(8)->UseRealTime();

// Compared with the case before it, the message has a second operand, the double 16.6, and
// slightly different words.
void BM_Spdlog_IntDoubleLineToFileOnDisk(benchmark::State& state) {
    measureLinesOnDisk<SpdlogLogFile>(state,
                                      [](int thread, std::int64_t first, std::int64_t count) {
                                          spdlogRequestTimeLines(*LineLogger, thread, first, count);
                                      });
}
BENCHMARK(BM_Spdlog_IntDoubleLineToFileOnDisk)->Threads(1)->Threads(8)->UseRealTime();

void BM_Spdlog_LineToFileOnDisk(benchmark::State& state) {
    measureLinesOnDisk<SpdlogLogFile>(state, spdlogLines);
}
BENCHMARK(BM_Spdlog_LineToFileOnDisk)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->Threads(16)
    ->UseRealTime();

void BM_Spdlog_WarningLineToFile(benchmark::State& state) {
    // Every statement here is a warning and so pays for its own flush, unlike the info lines of
    // BM_Spdlog_LineToFile, which share flushes.
    measureLines<SpdlogLogFileFlushedOnWarning>(state, spdlogWarnings);
}
BENCHMARK(BM_Spdlog_WarningLineToFile)->Threads(1)->Threads(8)->UseRealTime();

void BM_Spdlog_StatementLatency(benchmark::State& state) {
    // Called twice per thread with the same array: first for the 1000 warm-up statements, whose
    // times are then overwritten, and then for the whole array. LatencyRun's barrier makes sure
    // that thread 0 has set LineLogger before either call.
    measureStatementLatency<SpdlogLogFile>(state, [](std::uint64_t* ticks, std::int64_t count) {
        spdlogTimedRequests(*LineLogger, ticks, count);
    });
}
// One iteration already fills the samples; a second would write over them. With 8 threads each
// makes 1000000 / 8 = 125000 statements.
BENCHMARK(BM_Spdlog_StatementLatency)->Iterations(1)->Threads(1)->Threads(8);

void BM_Spdlog_LineToStandardError(benchmark::State& state) {
    measureLines<SpdlogStandardError>(state, spdlogLines);
}
BENCHMARK(BM_Spdlog_LineToStandardError)->Threads(1)->Threads(8)->UseRealTime();
#endif

#if VOSTREL_BENCH_WITH_GLOG
struct GlogLogFile {
    GlogLogFile() { VostrelBench::useGlogOutput(VostrelBench::GlogOutput::LogFile); }
    ~GlogLogFile() {
        // glog's output is one setting for the whole process, so it goes back to the discarding
        // sink, and does so before the files it was writing are removed.
        VostrelBench::useGlogOutput(VostrelBench::GlogOutput::DiscardingSink);
        VostrelBench::emptyScratchDirectory();
    }
};

struct GlogStandardError {
    // Declared as a member for the same order as in SpdlogStandardError: redirected before glog is
    // switched over, restored after glog is switched back.
    VostrelBench::StandardErrorToNull quiet;
    GlogStandardError() { VostrelBench::useGlogOutput(VostrelBench::GlogOutput::StandardError); }
    ~GlogStandardError() { VostrelBench::useGlogOutput(VostrelBench::GlogOutput::DiscardingSink); }
};

void BM_Glog_LineToFile(benchmark::State& state) {
    // glog's statements need no logger object, so the message loop is passed directly, with no
    // wrapper like spdlogLines.
    measureLines<GlogLogFile>(state, glogFrameLines);
}
BENCHMARK(BM_Glog_LineToFile)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

void BM_Glog_LineToStandardError(benchmark::State& state) {
    measureLines<GlogStandardError>(state, glogFrameLines);
}
BENCHMARK(BM_Glog_LineToStandardError)->Threads(1)->Threads(8)->UseRealTime();
#endif

} // namespace
