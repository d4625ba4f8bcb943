// The counted statements from many threads at once: one statement, one
// count, whatever the number of threads.
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
