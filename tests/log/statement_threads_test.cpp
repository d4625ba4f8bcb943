// The counted statements from many threads at once: one statement, one
// count, whatever the number of threads.
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Vostrel;
using Log::Level;
using vostrel_test::StartLine;

namespace {

constexpr int ThreadCount = 8;
constexpr int CallsPerThread = 2000;

// Runs `statement` CallsPerThread times in each of ThreadCount threads,
// released together, and gives the number of lines logged.
template <class Statement>
long linesFromThreads(Statement statement) {
    std::ostringstream out;
    Log::setStream(out); // VOSTREL_LOG hands it each line in one write, under a lock
    Log::setLevel(Level::Warning, false);
    Log::addTerseChannel(Log::Channel());
    StartLine start(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([&] {
            start.arriveAndWait();
            for (int i = 0; i < CallsPerThread; ++i)
                statement();
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::string text = out.str();
    return std::count(text.begin(), text.end(), '\n');
}

TEST(CountedStatementThreads, EveryNCountsEveryPassingCallOnce) {
    EXPECT_EQ(
        linesFromThreads([] { VOSTREL_LOG_EVERY_N(Level::Error, Log::Channel(), 10) << "x"; }),
        ThreadCount * CallsPerThread / 10);
}

TEST(CountedStatementThreads, FirstNLogsExactlyN) {
    EXPECT_EQ(linesFromThreads([] { VOSTREL_LOG_FIRST_N(Level::Error, Log::Channel(), 5) << "x"; }),
              5);
}

TEST(CountedStatementThreads, EverySecondsLogsOncePerInterval) {
    EXPECT_EQ(linesFromThreads(
                  [] { VOSTREL_LOG_EVERY_SECONDS(Level::Error, Log::Channel(), 3600) << "x"; }),
              1);
}

// The gates themselves, raced by every thread at each of many fresh gates:
// one statement raced once seldom lands two threads on its last step.
constexpr int FreshGates = 4000;

// How many of ThreadCount threads, released together, the gate let through
// at each fresh gate, one call each. A gate lists itself for the test kit's
// reset on first use, so the gates are never freed.
template <class Gate>
std::vector<int> passesPerGate(Gate gate) {
    static std::list<std::vector<Log::detail::StatementGate>> Kept;
    auto& gates = Kept.emplace_back(FreshGates, Log::detail::StatementGate{0, nullptr});
    std::vector<int> passes(FreshGates, 0);
    StartLine start(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([&] {
            start.arriveAndWait();
            for (int g = 0; g < FreshGates; ++g)
                if (gate(gates[g])) __atomic_fetch_add(&passes[g], 1, __ATOMIC_RELAXED);
        });
    for (std::thread& thread : threads)
        thread.join();
    return passes;
}

int mostPasses(const std::vector<int>& passes) {
    return *std::max_element(passes.begin(), passes.end());
}

TEST(CountedGateThreads, FirstNLetsExactlyNThroughAtEveryGate) {
    constexpr std::int64_t N = ThreadCount / 2;
    const std::vector<int> passes = passesPerGate(
        [](Log::detail::StatementGate& gate) { return Log::detail::firstN(gate, N); });
    EXPECT_EQ(mostPasses(passes), N);
    EXPECT_EQ(*std::min_element(passes.begin(), passes.end()), N);
}

TEST(CountedGateThreads, EverySecondsLetsOneThroughAtEveryGate) {
    const std::vector<int> passes = passesPerGate(
        [](Log::detail::StatementGate& gate) { return Log::detail::intervalElapsed(gate, 3600); });
    EXPECT_EQ(mostPasses(passes), 1);
    EXPECT_EQ(*std::min_element(passes.begin(), passes.end()), 1);
}

} // namespace
