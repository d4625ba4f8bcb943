// Checks that pass: ours next to glog's CHECK and a plain assert, each
// checking one value of an array against a limit, the loop alone for scale.
#include "bench_support.h"
#include "check_sites.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t CheckBatch = 1000;

const std::vector<int>& checkedValues() {
    static const std::vector<int> values = [] {
        std::vector<int> made(CheckBatch);
        for (std::int64_t i = 0; i < CheckBatch; ++i)
            made[static_cast<std::size_t>(i)] = static_cast<int>(i % 97);
        return made;
    }();
    return values;
}

void runChecks(benchmark::State& state, void (*check)(const int*, int, std::int64_t)) {
    const int* values = checkedValues().data();
    while (state.KeepRunningBatch(CheckBatch))
        check(values, 100, CheckBatch);
}

BENCHMARK_CAPTURE(runChecks, NoCheck, noCheck);
BENCHMARK_CAPTURE(runChecks, Ours_Check, oursCheck);
BENCHMARK_CAPTURE(runChecks, Ours_CheckLt, oursCheckLt);
BENCHMARK_CAPTURE(runChecks, Assert, plainAssert);
#if VOSTREL_BENCH_WITH_GLOG
BENCHMARK_CAPTURE(runChecks, Glog_Check, glogCheck);
BENCHMARK_CAPTURE(runChecks, Glog_CheckLt, glogCheckLt);
#endif

} // namespace
