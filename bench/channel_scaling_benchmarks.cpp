// The channel paths at scale: a process holding N channels (--channels=N),
// ours and spdlog's N named loggers sharing one sink, in the same run. Every
// other channel is enabled (every other logger at level info, the rest off);
// the declined cases log at Error on random disabled ones. Each N runs in a
// process of its own (scripts/run-benchmarks), so that the memory figures
// are those of N names alone.
#include "client_messages.h"
#include "peer_messages.h"

#include <vostrel/log.h>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if VOSTREL_BENCH_WITH_SPDLOG
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#endif

using namespace Vostrel;

namespace {

using Clock = std::chrono::steady_clock;

// Declined messages per call into the call site's library.
constexpr std::int64_t Batch = 1000;
// Random picks per case: more than any cache holds of them, read in order.
constexpr std::size_t Picks = 1 << 20;

std::size_t ChannelCount = 0;

std::string nameOf(std::size_t index) {
    return "channel-" + std::to_string(index);
}

// What the process holds: resident pages and the heap's bytes in use.
struct Footprint {
    double resident;
    double heap;
};

Footprint footprint() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    const struct mallinfo2 heap = mallinfo2();
    return {static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)),
            static_cast<double>(heap.uordblks + heap.hblkhd)};
}

// What making the channels cost, per process: memory and time.
struct Made {
    Footprint memory{};
    double nsPerName = 0;
};

Made measure(void (*make)()) {
    const Footprint before = footprint();
    const Clock::time_point start = Clock::now();
    make();
    const std::chrono::duration<double, std::nano> took = Clock::now() - start;
    const Footprint after = footprint();
    return {{after.resident - before.resident, after.heap - before.heap},
            took.count() / static_cast<double>(ChannelCount)};
}

Made OursMade, SpdlogMade;

// Ours: channel-1 .. channel-(N-1) after the empty name at id 0.
void registerOurs() {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    for (std::size_t i = 1; i < ChannelCount; ++i)
        registry.registerName(nameOf(i));
}

void enableOurs() {
    for (std::size_t i = 2; i < ChannelCount; i += 2)
        Log::enableChannel(Log::Channel(static_cast<ChannelId>(i)));
}

// Random indices in [1, N): odd ones only where `disabledOnly`.
std::vector<std::size_t> randomIndices(bool disabledOnly, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> pick(1, ChannelCount - 1);
    std::vector<std::size_t> indices(Picks);
    for (std::size_t& index : indices) {
        index = pick(random);
        if (disabledOnly) index |= 1;
        if (index >= ChannelCount) index -= 2;
    }
    return indices;
}

const std::vector<std::string>& randomNames() {
    static const std::vector<std::string> Names = [] {
        std::vector<std::string> names;
        for (std::size_t index : randomIndices(false, 2))
            names.push_back(nameOf(index));
        return names;
    }();
    return Names;
}

// Runs `step(first, count)` over the picks in batches, from where the last
// batch ended.
template <class Step>
void overPicks(benchmark::State& state, Step step) {
    std::size_t at = 0;
    while (state.KeepRunningBatch(Batch)) {
        if (at + Batch > Picks) at = 0;
        step(at, static_cast<std::size_t>(Batch));
        at += Batch;
    }
}

void reportMade(benchmark::State& state, const Made& made) {
    for (auto _ : state) {
    }
    state.counters["resident_bytes"] = made.memory.resident;
    state.counters["heap_bytes"] = made.memory.heap;
    state.counters["register_ns"] = made.nsPerName;
}

// ----------------------------------------------------------------- ours ----

void BM_Ours_DeclinedByChannel(benchmark::State& state) {
    static const std::vector<Log::Channel> Channels = [] {
        std::vector<Log::Channel> channels;
        for (std::size_t index : randomIndices(true, 1))
            channels.emplace_back(static_cast<ChannelId>(index));
        return channels;
    }();
    overPicks(state, [](std::size_t first, std::size_t count) {
        logDeclinedOnChannels(&Channels[first], static_cast<std::int64_t>(count));
    });
}

void BM_Ours_IdOf(benchmark::State& state) {
    const std::vector<std::string>& names = randomNames();
    ChannelRegistry& registry = *ChannelRegistry::instance();
    overPicks(state, [&](std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count; ++i)
            benchmark::DoNotOptimize(registry.idOf(names[i]));
    });
}

void BM_Ours_NameOf(benchmark::State& state) {
    static const std::vector<std::size_t> Ids = randomIndices(false, 3);
    ChannelRegistry& registry = *ChannelRegistry::instance();
    overPicks(state, [&](std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count; ++i)
            benchmark::DoNotOptimize(registry.nameOf(static_cast<ChannelId>(Ids[i])).size());
    });
}

void BM_Ours_Registry(benchmark::State& state) {
    reportMade(state, OursMade);
}

// --------------------------------------------------------------- spdlog ----

#if VOSTREL_BENCH_WITH_SPDLOG
// Index i is channel i's logger; index 0 is unused, as our id 0 is unnamed.
std::vector<spdlog::logger*> SpdlogLoggers;

void registerSpdlog() {
    auto sink = std::make_shared<spdlog::sinks::null_sink_st>();
    SpdlogLoggers.assign(ChannelCount, nullptr);
    for (std::size_t i = 1; i < ChannelCount; ++i) {
        auto logger = std::make_shared<spdlog::logger>(nameOf(i), sink);
        SpdlogLoggers[i] = logger.get();
        spdlog::register_logger(std::move(logger));
    }
}

void levelSpdlog() {
    for (std::size_t i = 1; i < ChannelCount; ++i)
        SpdlogLoggers[i]->set_level(i % 2 ? spdlog::level::off : spdlog::level::info);
}

void BM_Spdlog_DeclinedByChannel(benchmark::State& state) {
    static const std::vector<spdlog::logger*> Loggers = [] {
        std::vector<spdlog::logger*> loggers;
        for (std::size_t index : randomIndices(true, 1))
            loggers.push_back(SpdlogLoggers[index]);
        return loggers;
    }();
    overPicks(state, [](std::size_t first, std::size_t count) {
        spdlogDeclinedOnLoggers(&Loggers[first], static_cast<std::int64_t>(count));
    });
}

void BM_Spdlog_Get(benchmark::State& state) {
    const std::vector<std::string>& names = randomNames();
    overPicks(state, [&](std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count; ++i)
            benchmark::DoNotOptimize(spdlog::get(names[i]));
    });
}

void BM_Spdlog_Registry(benchmark::State& state) {
    reportMade(state, SpdlogMade);
}
#endif

// Takes --channels=N out of the arguments.
std::size_t channelCountArgument(int& argc, char** argv) {
    std::size_t count = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--channels=", 11) == 0)
            count = std::strtoul(argv[i] + 11, nullptr, 10);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return count;
}

void registerCase(const char* name, void (*run)(benchmark::State&)) {
    benchmark::RegisterBenchmark(
        (std::string(name) + "/channels:" + std::to_string(ChannelCount)).c_str(), run);
}

} // namespace

int main(int argc, char** argv) {
    ChannelCount = channelCountArgument(argc, argv);
    if (ChannelCount < 4) {
        std::fprintf(stderr, "usage: %s --channels=N (N >= 4) [benchmark options]\n", argv[0]);
        return 2;
    }
    Log::setLevel(Log::Level::Message, false);
    // The names are made before either registry, so that neither pays for them.
    randomNames();
    OursMade = measure(registerOurs);
    enableOurs();
    registerCase("BM_Ours_DeclinedByChannel", BM_Ours_DeclinedByChannel);
    registerCase("BM_Ours_IdOf", BM_Ours_IdOf);
    registerCase("BM_Ours_NameOf", BM_Ours_NameOf);
    registerCase("BM_Ours_Registry", BM_Ours_Registry);
#if VOSTREL_BENCH_WITH_SPDLOG
    SpdlogMade = measure(registerSpdlog);
    levelSpdlog();
    registerCase("BM_Spdlog_DeclinedByChannel", BM_Spdlog_DeclinedByChannel);
    registerCase("BM_Spdlog_Get", BM_Spdlog_Get);
    registerCase("BM_Spdlog_Registry", BM_Spdlog_Registry);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
