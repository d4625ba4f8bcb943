// The log facility's hot paths. Main-library call sites (declined messages)
// run in vostrel_bench_client, and those of VOSTREL_LOG's variants in
// vostrel_bench_variants, which bind to the facility exported by this
// executable; whole lines are in line_benchmarks.cpp, the peers' cases in
// peer_benchmarks.cpp and peer_line_benchmarks.cpp.
#include "bench_support.h"
#include "client_messages.h"
#include "scratch_files.h"
#include "variant_messages.h"

#include <vostrel/log.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace Vostrel;

namespace VostrelBench {

std::ostream& discardStream() {
    static DiscardStream* const Discard = new DiscardStream;
    return *Discard;
}

const Channels& channels() {
    static const Channels* const Set = [] {
        auto* set = new Channels;
        for (const char* name : {"audio", "input", "ui", "io", "script", "assets"})
            Log::enableChannel(Log::Channel(name));
        Log::enableChannel(set->render);
        Log::enableChannel(set->net);
        Log::addTerseChannel(set->net);
        return set;
    }();
    return *Set;
}

void reportAllocations(benchmark::State& state, std::uint64_t before) {
    const auto made = static_cast<double>(allocationCount() - before);
    state.counters["allocs_per_msg"] =
        benchmark::Counter(made / static_cast<double>(state.iterations()));
}

} // namespace VostrelBench

namespace {

using VostrelBench::channels;
using VostrelBench::DeclinedBatch;

void setUpFacility() {
    // As ravo sets the facility up for a main library: a thread that logs
    // gets its stack for the crash handlers.
    Log::installCrashHandlers();
    Log::setStream(VostrelBench::discardStream());
    Log::setLevel(Log::Level::Message, false);
    channels();
}

// --------------------------------------------------------- declined ----

void BM_Ours_DeclinedByLevel(benchmark::State& state) {
    const Log::Channel& render = channels().render;
    const std::uint64_t before = VostrelBench::allocationCount();
    while (state.KeepRunningBatch(DeclinedBatch))
        logDeclinedByLevel(render, DeclinedBatch);
    VostrelBench::reportAllocations(state, before);
}
BENCHMARK(BM_Ours_DeclinedByLevel);

void BM_Ours_DeclinedByChannel(benchmark::State& state) {
    const Log::Channel& physics = channels().physics;
    const std::uint64_t before = VostrelBench::allocationCount();
    while (state.KeepRunningBatch(DeclinedBatch))
        logDeclinedByChannel(physics, DeclinedBatch);
    VostrelBench::reportAllocations(state, before);
}
BENCHMARK(BM_Ours_DeclinedByChannel);

// Written short: the level by its bare name, channel 0 when left out.
void BM_Ours_DeclinedByLevelShort(benchmark::State& state) {
    while (state.KeepRunningBatch(DeclinedBatch))
        logDeclinedByLevelShort(DeclinedBatch);
}
BENCHMARK(BM_Ours_DeclinedByLevelShort);

void BM_Ours_DeclinedByChannelShort(benchmark::State& state) {
    const Log::Channel& physics = channels().physics;
    while (state.KeepRunningBatch(DeclinedBatch))
        logDeclinedByChannelShort(physics, DeclinedBatch);
}
BENCHMARK(BM_Ours_DeclinedByChannelShort);

// The variants' declined paths, next to VOSTREL_LOG's above, and the cost
// of a message that the variant's own test holds back.
void BM_Ours_VariantDeclinedByLevel(benchmark::State& state, Variant variant) {
    const Log::Channel& render = channels().render;
    const VariantMessages declinedByLevel = variantSites(variant).declinedByLevel;
    const std::uint64_t before = VostrelBench::allocationCount();
    while (state.KeepRunningBatch(DeclinedBatch))
        declinedByLevel(render, DeclinedBatch);
    VostrelBench::reportAllocations(state, before);
}

void BM_Ours_VariantDeclinedByChannel(benchmark::State& state, Variant variant) {
    const Log::Channel& physics = channels().physics;
    const VariantMessages atError = variantSites(variant).atError;
    const std::uint64_t before = VostrelBench::allocationCount();
    while (state.KeepRunningBatch(DeclinedBatch))
        atError(physics, DeclinedBatch);
    VostrelBench::reportAllocations(state, before);
}

void BM_Ours_VariantHeldBack(benchmark::State& state, Variant variant) {
    const Log::Channel& render = channels().render;
    const VariantMessages atError = variantSites(variant).atError;
    atError(render, 1); // the counted variants log their first
    const std::uint64_t before = VostrelBench::allocationCount();
    while (state.KeepRunningBatch(DeclinedBatch))
        atError(render, DeclinedBatch);
    VostrelBench::reportAllocations(state, before);
}

#define VOSTREL_BENCH_VARIANT(function)                                                            \
    BENCHMARK_CAPTURE(function, If, Variant::If);                                                  \
    BENCHMARK_CAPTURE(function, EveryN, Variant::EveryN);                                          \
    BENCHMARK_CAPTURE(function, FirstN, Variant::FirstN);                                          \
    BENCHMARK_CAPTURE(function, EverySeconds, Variant::EverySeconds)
VOSTREL_BENCH_VARIANT(BM_Ours_VariantDeclinedByLevel);
VOSTREL_BENCH_VARIANT(BM_Ours_VariantDeclinedByChannel);
VOSTREL_BENCH_VARIANT(BM_Ours_VariantHeldBack);

// ---------------------------------------------------------- headers ----

void BM_Ours_FullHeader(benchmark::State& state) {
    const Log::Channel& render = channels().render;
    for (auto _ : state) {
        Log::Header header(Log::Level::Warning, render);
        benchmark::DoNotOptimize(header.enabled);
    }
}
BENCHMARK(BM_Ours_FullHeader);

void BM_Ours_ShortHeader(benchmark::State& state) {
    const Log::Channel& net = channels().net;
    for (auto _ : state) {
        Log::Header header(Log::Level::Warning, net);
        benchmark::DoNotOptimize(header.enabled);
    }
}
BENCHMARK(BM_Ours_ShortHeader)->Threads(1)->Threads(8);

// ------------------------------------------------------- operations ----

void BM_Ours_Stream(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(&Log::stream());
}
BENCHMARK(BM_Ours_Stream)->Threads(1)->Threads(8);

void BM_Ours_Level(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Log::level());
}
BENCHMARK(BM_Ours_Level)->Threads(1)->Threads(8);

void BM_Ours_IsChannelEnabled(benchmark::State& state) {
    const Log::Channel& render = channels().render;
    for (auto _ : state)
        benchmark::DoNotOptimize(Log::isChannelEnabled(render));
}
BENCHMARK(BM_Ours_IsChannelEnabled)->Threads(1)->Threads(8);

void BM_Ours_HasFullHeader(benchmark::State& state) {
    const Log::Channel& render = channels().render;
    for (auto _ : state)
        benchmark::DoNotOptimize(Log::hasFullHeader(render));
}
BENCHMARK(BM_Ours_HasFullHeader)->Threads(1)->Threads(8);

void BM_Ours_RegistryInstance(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ChannelRegistry::instance());
}
BENCHMARK(BM_Ours_RegistryInstance)->Threads(1)->Threads(8);

void BM_Ours_RegistryNameOf(benchmark::State& state) {
    const ChannelId id = channels().render.id;
    for (auto _ : state)
        benchmark::DoNotOptimize(&ChannelRegistry::instance()->nameOf(id));
}
BENCHMARK(BM_Ours_RegistryNameOf)->Threads(1)->Threads(8);

void BM_Ours_RegistryRegisterKnownName(benchmark::State& state) {
    channels();
    const std::string name = "render";
    for (auto _ : state)
        benchmark::DoNotOptimize(ChannelRegistry::instance()->registerName(name));
}
BENCHMARK(BM_Ours_RegistryRegisterKnownName)->Threads(1)->Threads(8);

} // namespace

int main(int argc, char** argv) {
    // With TZ unset, glibc's mktime stats /etc/localtime on every call, and
    // glog calls it for every message; with TZ set it only compares the
    // string. Naming the zone that TZ unset means gives glog its fastest
    // set-up and changes no one's local time.
    setenv("TZ", ":/etc/localtime", 0);
    setUpFacility();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    VostrelBench::removeScratchDirectory();
    return 0;
}
