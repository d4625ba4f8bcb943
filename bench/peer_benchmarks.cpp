// The peers doing the same work as ours, measured in the same run: spdlog
// and glog, whichever was found at configure time.
#include "bench_support.h"
#include "peer_messages.h"

#include <benchmark/benchmark.h>

#if VOSTREL_BENCH_WITH_SPDLOG
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#endif
#if VOSTREL_BENCH_WITH_GLOG
#include "glog_output.h"

#include <glog/logging.h>
#endif

namespace {

using VostrelBench::DeclinedBatch;

#if VOSTREL_BENCH_WITH_SPDLOG
// A logger named like our channel, at level info, writing our header's
// layout in local time, without a line end, to the discarding stream.
const std::shared_ptr<spdlog::logger>& spdlogLogger() {
    static const auto* const Logger = [] {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(VostrelBench::discardStream());
        auto logger = std::make_shared<spdlog::logger>("render", std::move(sink));
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "[%n %l][%Y/%m/%d:%H:%M:%S] ", spdlog::pattern_time_type::local, ""));
        logger->set_level(spdlog::level::info);
        return new std::shared_ptr<spdlog::logger>(std::move(logger));
    }();
    return *Logger;
}

void BM_Spdlog_DeclinedByLevel(benchmark::State& state) {
    const auto& logger = spdlogLogger();
    const std::uint64_t before = VostrelBench::allocationCount();
    while (state.KeepRunningBatch(DeclinedBatch))
        spdlogDeclinedDebug(logger, DeclinedBatch);
    VostrelBench::reportAllocations(state, before);
}
BENCHMARK(BM_Spdlog_DeclinedByLevel);

void BM_Spdlog_FullHeader(benchmark::State& state) {
    const auto& logger = spdlogLogger();
    for (auto _ : state)
        logger->warn("");
}
BENCHMARK(BM_Spdlog_FullHeader);
#endif

#if VOSTREL_BENCH_WITH_GLOG
void BM_Glog_DeclinedByLevel(benchmark::State& state) {
    VostrelBench::useGlogOutput(VostrelBench::GlogOutput::DiscardingSink);
    const std::uint64_t before = VostrelBench::allocationCount();
    while (state.KeepRunningBatch(DeclinedBatch))
        glogDeclinedVlog(DeclinedBatch);
    VostrelBench::reportAllocations(state, before);
}
BENCHMARK(BM_Glog_DeclinedByLevel);

void BM_Glog_FullHeader(benchmark::State& state) {
    VostrelBench::useGlogOutput(VostrelBench::GlogOutput::DiscardingSink);
    for (auto _ : state)
        LOG(WARNING) << "";
}
BENCHMARK(BM_Glog_FullHeader);
#endif

} // namespace
