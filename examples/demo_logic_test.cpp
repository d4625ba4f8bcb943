// The demo main library's own logic, tested as its developers would: linked
// with the test kit over the standalone facility, which logs here exactly as
// inside ravo; read back from a capture, and from the log file that the
// facility writes. The kit's main resets the facility before every test, so
// the tests pass in any order and repeated (--gtest_repeat).
#include "demo_logic.h"

#include <vostrel/log.h>
#include <vostrel/log_testing.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Vostrel;

struct StatusCase {
    std::vector<std::string> arguments;
    int status;
};

TEST(RequestedStatus, IsTheValueOfTheFirstExitOption) {
    const StatusCase cases[] = {
        {{"ravo"}, 0},
        {{"ravo", "--exit", "3"}, 3},
        {{"ravo", "-v", "--exit", "42", "--exit", "7"}, 42},
        {{"ravo", "--exit"}, 0}, // no value after it
        {{"ravo", "3", "--exit"}, 0},
        {{"ravo", "--exit", "-2"}, -2},
    };
    for (StatusCase c : cases) {
        std::vector<char*> argv;
        for (std::string& argument : c.arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        EXPECT_EQ(corven_demo::requestedStatus(static_cast<int>(c.arguments.size()), argv.data()),
                  c.status)
            << c.arguments.size() << " arguments, the last " << c.arguments.back();
    }
}

TEST(DemoLog, SaysItIsRunning) {
    Vostrel::LogTesting::CapturedLog log;
    corven_demo::logSamples(3);
    EXPECT_EQ(log.bodies().front(), "demo main library running");
}

TEST(DemoLog, NamesTheStatusLast) {
    Vostrel::LogTesting::CapturedLog log;
    corven_demo::logSamples(7);
    EXPECT_EQ(log.bodies(), (std::vector<std::string>{
                                "demo main library running", "full header on a named channel",
                                "short header on a terse channel", "returning 7"}));
}

class LogSamples : public ::testing::Test {
protected:
    const fs::path directory =
        fs::temp_directory_path() / ("corven-demo-test-" + std::to_string(getpid()));
    const std::string time = "[DDDD/DD/DD:DD:DD:DD] ";

    void SetUp() override {
        fs::create_directories(directory);
        Log::setLogFile((directory / "demo.log").string());
        ASSERT_EQ(Log::logFilePath(), (directory / "demo.log").string());
    }
    void TearDown() override { fs::remove_all(directory); }

    // What the facility wrote, with every digit as D: the time varies, the
    // shape of the lines must not.
    std::string loggedShape() const {
        Log::flush();
        std::ifstream file(directory / "demo.log", std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        std::string shape = text.str();
        std::replace_if(
            shape.begin(), shape.end(), [](char c) { return c >= '0' && c <= '9'; }, 'D');
        return shape;
    }
};

TEST_F(LogSamples, LogsOneLineOfEachHeaderShapeAtMessageLevel) {
    corven_demo::logSamples(3);
    EXPECT_EQ(loggedShape(), "[Message]" + time + "demo main library running\n" +
                                 "[render Warning]" + time + "full header on a named channel\n" +
                                 "[net] short header on a terse channel\n" + "[Message]" + time +
                                 "returning D\n");
}

TEST_F(LogSamples, TheLevelFromTheEnvironmentWins) {
    setenv("VOSTREL_LOG_LEVEL", "warning", 1);
    corven_demo::logSamples(3);
    EXPECT_EQ(loggedShape(), "[render Warning]" + time + "full header on a named channel\n");
}

} // namespace
