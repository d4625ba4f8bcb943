// The test kit as a main library's test program uses it: the capture gives
// back the output it found, and the reset brings the facility to its start.
#include "test_support.h"

#include <vostrel/log.h>
#include <vostrel/log_testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace Vostrel;
using Lines = std::vector<std::string>;

namespace {

// Nested captures, a log file and counted statements are driven through the kit, and each test
// compares what comes back with what was logged. SetUp clears only the environment variables; a
// test that needs the level, channels or counts at their start calls resetLog itself.
class TestingKit : public testing::Test {
protected:
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
};

TEST_F(TestingKit, CaptureHandsBackTheLinesAndGivesTheStreamBack) {
    std::ostringstream mine;
    Log::setStream(mine);
    {
        LogTesting::CapturedLog outer;
        VOSTREL_LOG(Error) << "outer " << 1;
        {
            LogTesting::CapturedLog inner;
            VOSTREL_LOG(Error) << "inner";
            EXPECT_EQ(inner.bodies(), Lines{"inner"});
        }
        VOSTREL_LOG(Error) << "outer " << 2;
        // No "inner" here: the nested capture kept its line to itself and gave the output back to
        // this one at the end of its scope.
        EXPECT_EQ(outer.bodies(), (Lines{"outer 1", "outer 2"}));
        // ASSERT leaves the test on a wrong count, before lines()[0] is read.
        ASSERT_EQ(outer.lines().size(), 2u);
        // rfind from position 0 can match only at the start, so this checks a prefix.
        EXPECT_EQ(outer.lines()[0].rfind("[Error][", 0), 0u) << outer.lines()[0];
        outer.clear();
        EXPECT_EQ(outer.text(), "");
    }
    VOSTREL_LOG(Error) << "mine";
    // The last five characters are compared because a header comes before the body.
    EXPECT_EQ(mine.str().substr(mine.str().size() - 5), "mine\n");
}

TEST_F(TestingKit, CaptureGivesTheLogFileBack) {
    const vostrel_test::ScratchDir dir;
    const std::string path = dir.file("test.log");
    Log::setLogFile(path);
    VOSTREL_LOG(Error) << "before";
    {
        LogTesting::CapturedLog log;
        VOSTREL_LOG(Error) << "captured";
        EXPECT_EQ(log.bodies(), Lines{"captured"});
    }
    VOSTREL_LOG(Error) << "after";
    // The file is read through a stream of its own, so the lines must have reached it first.
    Log::flush();
    EXPECT_EQ(Log::logFilePath(), path);
    const std::string text = vostrel_test::readFile(path);
    EXPECT_NE(text.find("before\n"), std::string::npos) << text;
    EXPECT_NE(text.find("after\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("captured"), std::string::npos) << text;
}

// One statement of each kind that keeps a count or a time.
void countedStatements(const Log::Channel& channel) {
    // The counts belong to the statements, so a test must call this function again to pass the
    // same ones twice; copies written out in the test would each count from zero.
    VOSTREL_LOG_FIRST_N(Error, channel, 1) << "first";
    VOSTREL_LOG_EVERY_N(Error, channel, 100) << "every";
    VOSTREL_LOG_EVERY_SECONDS(Error, channel, 3600.0) << "seconds";
}

TEST_F(TestingKit, ResetBringsLevelChannelsCountsAndEnvironmentBack) {
    LogTesting::CapturedLog log;
    setenv("VOSTREL_LOG_CHANNELS", "-render", 1);
    // clearLogEnvironment does not list this name, so its removal shows that the reset goes beyond
    // that list.
    setenv("VOSTREL_LOG_SOMETHING", "x", 1);
    const Log::Channel render("render");
    const Log::Channel net("net");
    Log::setLevel(Log::Level::Verbose);
    Log::enableChannel(net);
    Log::addTerseChannel(net);
    countedStatements(net);
    countedStatements(net);
    // Two calls, three lines: on the second, the limit of 1 is used up, the count is at 2 of 100
    // and the 3600 seconds have not passed.
    EXPECT_EQ(log.bodies(), (Lines{"first", "every", "seconds"}));
    EXPECT_FALSE(Log::isChannelEnabled(render));

    LogTesting::resetLog();
    EXPECT_EQ(std::getenv("VOSTREL_LOG_CHANNELS"), nullptr);
    EXPECT_EQ(std::getenv("VOSTREL_LOG_SOMETHING"), nullptr);
    EXPECT_EQ(Log::level(), Log::Level::Error);
    EXPECT_FALSE(Log::isChannelEnabled(net));
    EXPECT_TRUE(Log::hasFullHeader(net));
    Log::enableChannel(render); // the variable is gone: the code decides again
    EXPECT_TRUE(Log::isChannelEnabled(render));

    // The capture outlives the reset; emptying it leaves only the lines logged afterwards to
    // compare.
    log.clear();
    Log::enableChannel(net);
    countedStatements(net);
    EXPECT_EQ(log.bodies(), (Lines{"first", "every", "seconds"}));
}

TEST_F(TestingKit, ResetReadsTheLevelAgainAtTheNextUse) {
    Log::setLevel(Log::Level::Quiet);
    LogTesting::resetLog();
    // Set after the reset, which would have removed it.
    setenv("VOSTREL_LOG_LEVEL", "message", 1);
    EXPECT_EQ(Log::level(), Log::Level::Message);
}

} // namespace
