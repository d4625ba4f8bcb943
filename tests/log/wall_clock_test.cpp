// The wall clock that stamps the lines: where the processor's counter carries
// the system clock's reading through each second, every reading still lies
// between two readings of the system clock taken around it, from several
// threads at once and across the seconds at which the clock is read afresh.
#include "portable_platform.h"

#include "platform/platform.h"
#include "services/wall_clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Vostrel;
using Log::detail::readWallClock;
using Log::detail::WallClockReading;

namespace {

std::int64_t systemMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

#if defined(__x86_64__)
std::string firstLineOf(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool cpuInfoSays(const std::string& flag) {
    std::ifstream in("/proc/cpuinfo");
    std::string word;
    while (in >> word)
        if (word == flag) return true;
    return false;
}
#endif

// The counter is used wherever the kernel keeps its own time by it.
TEST(WallClock, UsesTheCounterThatTheKernelKeepsTimeBy) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM("the processor's counter: the portable unit reads the clock");
#if defined(__x86_64__)
    const bool kernelUsesIt =
        firstLineOf("/sys/devices/system/clocksource/clocksource0/current_clocksource") == "tsc" &&
        cpuInfoSays("constant_tsc") && cpuInfoSays("nonstop_tsc");
    if (!kernelUsesIt) GTEST_SKIP() << "the kernel keeps its time by another clock source";
    EXPECT_TRUE(Platform::processorCounter().trusted);
#else
    GTEST_SKIP() << "checked on x86-64 only";
#endif
}

// Readings from four threads for two and a half seconds, each between the
// system clock's before and after it, give or take the counter's measured
// rate: a millisecond is far more than that rate's error over a second, and
// far less than any fault of the carrying (a wrong scale, a base kept past
// its second, a base torn between two writers).
TEST(WallClock, EveryReadingLiesBetweenTheSystemClocksAroundIt) {
    constexpr std::int64_t Slack = 1000;
    constexpr std::int64_t Span = 2500 * 1000;
    std::atomic<int> outside{0};
    std::atomic<std::int64_t> worst{0};
    std::atomic<long> readings{0};
    // As the writer thread does when it starts: the counter carries the
    // readings wherever the platform allows it.
    Log::detail::decideOnTheCounter();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            const std::int64_t end = systemMicroseconds() + Span;
            for (std::int64_t before = systemMicroseconds(); before < end;
                 before = systemMicroseconds()) {
                const WallClockReading reading = readWallClock();
                const std::int64_t after = systemMicroseconds();
                const std::int64_t stamp = reading.stamp();
                const std::int64_t off =
                    stamp < before ? before - stamp : (stamp > after ? stamp - after : 0);
                if (reading.microseconds < 0 || reading.microseconds >= 1000000 || off > Slack)
                    outside.fetch_add(1);
                std::int64_t seen = worst.load();
                while (off > seen && !worst.compare_exchange_weak(seen, off)) {
                }
                readings.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(outside.load(), 0) << "worst " << worst.load() << " us off, of " << readings.load();
}

} // namespace
