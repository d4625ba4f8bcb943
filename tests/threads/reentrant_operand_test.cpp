// An operand whose evaluation logs: its line comes out whole, first, and the
// line that it is an operand of follows, whole, keeping its own state.
#include "line_check.h"

#include "harness.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace Log = Vostrel::Log;
using Log::Level;

namespace {

class ReentrantOperand : public ::testing::Test {
protected:
    void SetUp() override {
        Log::setLevel(Level::Verbose, false);
        Log::enableChannel(terse);
        Log::addTerseChannel(terse); // "[re] ": no time to get in the way
        Log::setStream(caller);
    }
    void TearDown() override { Log::setStream(std::cerr); }

    const Log::Channel terse{"re"};
    std::ostringstream caller;
};

// Logs a line of its own and gives a text for the caller's line.
std::string describe(const Log::Channel& channel, int value) {
    VOSTREL_LOG(Level::Warning, channel) << "describing " << value;
    return "<" + std::to_string(value) + ">";
}

// Logs at every depth, the deeper lines from inside an operand.
std::string nested(const Log::Channel& channel, int depth) {
    VOSTREL_LOG(Level::Warning, channel)
        << "depth " << depth << (depth > 1 ? " " + nested(channel, depth - 1) : std::string());
    return "d" + std::to_string(depth);
}

TEST_F(ReentrantOperand, TheInnerLineComesFirstAndEachKeepsItsOwnState) {
    // The outer line is in hex when the inner one starts; the inner one is
    // decimal all the same, and the outer one is still hex after it.
    VOSTREL_LOG(Level::Warning, terse)
        << "outer " << std::hex << 255 << ' ' << describe(terse, 255) << ' ' << 255;
    EXPECT_EQ(caller.str(), "[re] describing 255\n[re] outer ff <255> ff\n");
}

TEST_F(ReentrantOperand, NestedLinesComeOutInnermostFirst) {
    VOSTREL_LOG(Level::Warning, terse) << "outer " << nested(terse, 3);
    EXPECT_EQ(caller.str(), "[re] depth 1\n[re] depth 2 d1\n[re] depth 3 d2\n[re] outer d3\n");
}

TEST_F(ReentrantOperand, LongLinesOnBothSidesStayWhole) {
    const std::string head(600, 'o'), inner(700, 'i'), tail(600, 'p');
    auto describeLong = [&] {
        VOSTREL_LOG(Level::Warning, terse) << inner << ' ' << 16.6;
        return std::string("|");
    };
    VOSTREL_LOG(Level::Warning, terse) << head << describeLong() << tail << ' ' << 42;
    EXPECT_EQ(caller.str(), "[re] " + inner + " 16.6\n[re] " + head + "|" + tail + " 42\n");
}

TEST_F(ReentrantOperand, LinesOnTheLogFileComeInTheSameOrder) {
    ravo_test::TempDir dir;
    const std::string path = (dir.path() / "out.log").string();
    Log::setLogFile(path);
    const Log::Channel full("full");
    Log::enableChannel(full);

    // The inner line at Warning, the outer at Message: both ways into the file.
    VOSTREL_LOG(Level::Message, full) << "outer " << describe(full, 7) << " done";
    Log::flush();

    const std::string text = ravo_test::readFile(path);
    const auto lines = threads_test::splitLines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    const std::string warning = "[full Warning]", message = "[full Message]";
    const std::size_t bracket = threads_test::TimeBracketSize;
    EXPECT_EQ(lines[0].substr(0, warning.size()), warning);
    EXPECT_TRUE(threads_test::parseTimeBracket(lines[0].substr(warning.size()))) << lines[0];
    EXPECT_EQ(lines[0].substr(warning.size() + bracket), "describing 7");
    EXPECT_EQ(lines[1].substr(0, message.size()), message);
    EXPECT_TRUE(threads_test::parseTimeBracket(lines[1].substr(message.size()))) << lines[1];
    EXPECT_EQ(lines[1].substr(message.size() + bracket), "outer <7> done");
    EXPECT_EQ(text.back(), '\n');
}

// No lock is held while a line's operands are evaluated: an operand that
// waits for another thread's line does not wait forever.
TEST_F(ReentrantOperand, AnOperandMayWaitForAnotherThreadsLine) {
    auto otherThreadsLine = [&] {
        std::future<void> done = std::async(std::launch::async, [&] {
            VOSTREL_LOG(Level::Warning, terse) << "from another thread";
        });
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the other thread's line waited for this one";
            std::_Exit(1); // the other thread can never finish: a join would hang
        }
        return std::string("waited");
    };
    VOSTREL_LOG(Level::Warning, terse) << "outer " << otherThreadsLine();
    EXPECT_EQ(caller.str(), "[re] from another thread\n[re] outer waited\n");
}

} // namespace
