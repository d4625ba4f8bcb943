// Values of VOSTREL_LOG_LEVEL and VOSTREL_LOG_CHANNELS that the facility
// cannot use: one line on standard error at their first use, naming the
// variable, the value and what is accepted; the rest of the value applies.
#include "standard_error_file.h"
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

using namespace Vostrel;

namespace {

// Each row of a table puts values into the two variables, lets the log facility read them with
// standard error sent to a file, and compares that file with the full text expected. Level and
// channel checks in between show which part of the value took effect. The rows count on a facility
// that has not read its variables yet, so they cannot follow one another in one process. The two
// strings here must stay above the table, whose initialisers append them.
const std::string LevelsAccepted =
    "accepted: quiet, error, warning, message, verbose or all, in any case\n";
const std::string ChannelsAccepted = "; accepted: names separated by commas alone, \"-name\" to "
                                     "leave one off, \"*\" for every channel\n";

struct ComplaintCase {
    const char* name;
    const char* level;    // null: not set
    const char* channels; // null: not set
    std::string complaint;
    Log::Level levelAfter;
    // In "render, net" the second entry is " net" with its space, which is no name, so renderOn is
    // true and netOn false.
    bool renderOn, netOn;
};

void PrintTo(const ComplaintCase& c, std::ostream* out) {
    *out << c.name;
}

// In the row "Both" the channels complaint comes first, although the test asks for the level
// first.
const ComplaintCase Cases[] = {
    {"Warn", "warn", nullptr,
     "Vostrel::Log: VOSTREL_LOG_LEVEL=\"warn\" is not a level and is ignored; " + LevelsAccepted,
     Log::Level::Error, false, false},
    {"Info", "info", nullptr,
     "Vostrel::Log: VOSTREL_LOG_LEVEL=\"info\" is not a level and is ignored; " + LevelsAccepted,
     Log::Level::Error, false, false},
    {"Number", "3", nullptr,
     "Vostrel::Log: VOSTREL_LOG_LEVEL=\"3\" is not a level and is ignored; " + LevelsAccepted,
     Log::Level::Error, false, false},
    {"LeadingSpace", " warning", nullptr,
     "Vostrel::Log: VOSTREL_LOG_LEVEL=\" warning\" is not a level and is ignored; " +
         LevelsAccepted,
     Log::Level::Error, false, false},
    {"LevelAccepted", "WARNING", nullptr, "", Log::Level::Warning, false, false},
    {"LevelEmpty", "", nullptr, "", Log::Level::Error, false, false},
    {"Semicolon", nullptr, "render;net",
     "Vostrel::Log: VOSTREL_LOG_CHANNELS=\"render;net\" has an entry that is no channel name, "
     "ignored: \"render;net\"" +
         ChannelsAccepted,
     Log::Level::Error, false, false},
    {"SpaceAfterComma", nullptr, "render, net",
     "Vostrel::Log: VOSTREL_LOG_CHANNELS=\"render, net\" has an entry that is no channel name, "
     "ignored: \" net\"" +
         ChannelsAccepted,
     Log::Level::Error, true, false},
    {"EmptyAndMinus", nullptr, "render,,-,-*,net",
     "Vostrel::Log: VOSTREL_LOG_CHANNELS=\"render,,-,-*,net\" has entries that are no channel "
     "name, ignored: \"\", \"-\", \"-*\"" +
         ChannelsAccepted,
     Log::Level::Error, true, true},
    {"ChannelsAccepted", nullptr, "*,-net", "", Log::Level::Error, true, false},
    {"ChannelsEmpty", nullptr, "", "", Log::Level::Error, false, false},
    {"Both", "debug", "render,",
     "Vostrel::Log: VOSTREL_LOG_CHANNELS=\"render,\" has an entry that is no channel name, "
     "ignored: \"\"" +
         ChannelsAccepted +
         "Vostrel::Log: VOSTREL_LOG_LEVEL=\"debug\" is not a level and is ignored; " +
         LevelsAccepted,
     Log::Level::Error, true, false},
};

class SettingComplaints : public testing::TestWithParam<ComplaintCase> {
protected:
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
    vostrel_test::ScratchDir dir;
};

TEST_P(SettingComplaints, SayOnceWhatIsAcceptedAndApplyTheRest) {
    const ComplaintCase& c = GetParam();
    // A null skips the call, so an unset variable and an empty one stay separate inputs.
    if (c.level) setenv("VOSTREL_LOG_LEVEL", c.level, 1);
    if (c.channels) setenv("VOSTREL_LOG_CHANNELS", c.channels, 1);
    const std::string errors = dir.file("stderr");
    {
        // The inner braces end this redirection before the file is read back.
        const threads_test::StandardErrorInFile redirected(errors);
        // Every first use that reads the variables, and then some more.
        EXPECT_EQ(Log::level(), c.levelAfter);
        // With true as second argument a usable variable wins over the argument: after "WARNING"
        // the level stays Warning, not Error.
        Log::setLevel(Log::Level::Error, true);
        EXPECT_EQ(Log::level(), c.levelAfter);
        EXPECT_EQ(Log::isChannelEnabled(Log::Channel("render")), c.renderOn);
        EXPECT_EQ(Log::isChannelEnabled(Log::Channel("net")), c.netOn);
        // Applies the variable once more, so a complaint made per reading would appear twice in
        // the file.
        Log::applyEnvironmentLevel();
    }
    // Comparing the whole text also catches a repeated line, and any output at all where the
    // complaint is "".
    EXPECT_EQ(vostrel_test::readFile(errors), c.complaint);
}

INSTANTIATE_TEST_SUITE_P(Values, SettingComplaints, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
