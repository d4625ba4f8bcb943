// Ours: whole lines written from the client library (a main library's code,
// bound to the facility that this executable exports) to the facility's own
// log file, to standard error, and to a stream that discards, which leaves
// the line's own work without any device. Figures: ns_per_line; the latency
// cases the statement's percentiles.
#include "bench_support.h"
#include "client_messages.h"
#include "line_run.h"
#include "scratch_files.h"
#include "statement_clock.h"
#include "statement_latency.h"

#include <vostrel/log.h>

#include <benchmark/benchmark.h>

#include <iostream>

using namespace Vostrel;

namespace {

using VostrelBench::measureLines;
using VostrelBench::measureLinesOnDisk;
using VostrelBench::measureStatementLatency;

// The log file opened as a main library opens one; removed after the run.
struct OursLogFile {
    OursLogFile() { Log::setLogFile(VostrelBench::scratchPath("ours.log")); }
    ~OursLogFile() {
        Log::setStream(VostrelBench::discardStream());
        VostrelBench::emptyScratchDirectory();
    }
    void flush() { Log::flush(); }
};

// No output at all: what the clock's own readings cost a timed statement.
struct NoOutput {};

// Standard error as ravo sets it up, with file descriptor 2 on /dev/null.
struct OursStandardError {
    VostrelBench::StandardErrorToNull quiet;
    OursStandardError() { Log::setStream(std::cerr); }
    ~OursStandardError() { Log::setStream(VostrelBench::discardStream()); }
};

// The discarding stream that the other cases of this executable use.
struct OursDiscardingStream {
    OursDiscardingStream() { Log::setStream(VostrelBench::discardStream()); }
};

void messages(int thread, std::int64_t first, std::int64_t count) {
    logFrameMessages(VostrelBench::channels().render, thread, first, count);
}

void warnings(int thread, std::int64_t first, std::int64_t count) {
    logFrameWarnings(VostrelBench::channels().render, thread, first, count);
}

void BM_Ours_LineToFile(benchmark::State& state) {
    measureLines<OursLogFile>(state, messages);
}
BENCHMARK(BM_Ours_LineToFile)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

void BM_Ours_LineToFileOnDisk(benchmark::State& state) {
    measureLinesOnDisk<OursLogFile>(state, messages);
}
BENCHMARK(BM_Ours_LineToFileOnDisk)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

// A line with an int, and with an int and a double, until on disk.
void BM_Ours_IntLineToFileOnDisk(benchmark::State& state) {
    measureLinesOnDisk<OursLogFile>(state, [](int thread, std::int64_t first, std::int64_t count) {
        logRequestLines(VostrelBench::channels().render, thread, first, count);
    });
}
BENCHMARK(BM_Ours_IntLineToFileOnDisk)->Threads(1)->Threads(8)->UseRealTime();

void BM_Ours_IntDoubleLineToFileOnDisk(benchmark::State& state) {
    measureLinesOnDisk<OursLogFile>(state, [](int thread, std::int64_t first, std::int64_t count) {
        logRequestTimeLines(VostrelBench::channels().render, thread, first, count);
    });
}
BENCHMARK(BM_Ours_IntDoubleLineToFileOnDisk)->Threads(1)->Threads(8)->UseRealTime();

void BM_Ours_StatementLatency(benchmark::State& state) {
    measureStatementLatency<OursLogFile>(state, [](std::uint64_t* ticks, std::int64_t count) {
        timeRequestMessages(VostrelBench::channels().render, ticks, count);
    });
}
BENCHMARK(BM_Ours_StatementLatency)->Iterations(1)->Threads(1)->Threads(8);

void timeEmptyStatements(std::uint64_t* ticks, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint64_t start = VostrelBench::readTicks();
        asm volatile("" ::: "memory");
        ticks[i] = VostrelBench::ticksBetween(start, VostrelBench::readTicks());
    }
}

void BM_Clock_EmptyStatement(benchmark::State& state) {
    measureStatementLatency<NoOutput>(state, timeEmptyStatements);
}
BENCHMARK(BM_Clock_EmptyStatement)->Iterations(1);

void BM_Ours_WarningLineToFile(benchmark::State& state) {
    measureLines<OursLogFile>(state, warnings);
}
BENCHMARK(BM_Ours_WarningLineToFile)->Threads(1)->Threads(8)->UseRealTime();

void BM_Ours_LineToStandardError(benchmark::State& state) {
    measureLines<OursStandardError>(state, messages);
}
BENCHMARK(BM_Ours_LineToStandardError)->Threads(1)->Threads(8)->UseRealTime();

void BM_Ours_LineToDiscard(benchmark::State& state) {
    measureLines<OursDiscardingStream>(state, messages);
}
BENCHMARK(BM_Ours_LineToDiscard)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
