// VOSTREL_LOG_CHANNELS: channels enabled and disabled by name from the
// environment as their names are registered. Each test runs in a process of
// its own, so the variable is read afresh by each.
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

using namespace Vostrel;

namespace {

bool enabled(const std::string& name) {
    return Log::isChannelEnabled(Log::Channel(ChannelRegistry::instance()->idOf(name)));
}

void setChannels(const char* value) {
    ::setenv("VOSTREL_LOG_CHANNELS", value, 1);
}

struct ChannelsCase {
    const char* name;
    const char* value; // null: not set
    std::set<std::string> enabled;
};

void PrintTo(const ChannelsCase& c, std::ostream* out) {
    *out << c.name;
}

// Registered in this order: the first registration reads the variable.
const char* const Names[] = {"render", "net", "noisy", "ui"};

const ChannelsCase Cases[] = {
    {"Unset", nullptr, {}},
    {"Empty", "", {}},
    {"Listed", "render,ui", {"render", "ui"}},
    {"ListedButNotRegistered", "physics", {}},
    {"Star", "*", {"render", "net", "noisy", "ui"}},
    {"StarThenMinus", "*,-noisy", {"render", "net", "ui"}},
    {"MinusThenStar", "-noisy,*", {"render", "net", "ui"}},
    {"MinusAlone", "-noisy", {}},
    {"MinusWinsOverListed", "ui,-ui,-render,render", {}},
    // Names are exact: no trimming, no case folding.
    {"ExactNames", " render,UI,net ", {}},
    {"MalformedIgnored", ",,-,render,,-*,-", {"render"}},
    {"OnlyMalformed", ",-,-*,", {}},
};

class EnvironmentChannels : public testing::TestWithParam<ChannelsCase> {
protected:
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
};

TEST_P(EnvironmentChannels, EnableAndDisableNamesAsTheyAreRegistered) {
    if (GetParam().value) setChannels(GetParam().value);
    for (const char* name : Names)
        ChannelRegistry::instance()->registerName(name);
    for (const char* name : Names)
        EXPECT_EQ(enabled(name), GetParam().enabled.count(name) == 1) << name;
    // Only names: an id that no name was registered for stays off, and
    // channel 0 stays on.
    EXPECT_FALSE(Log::isChannelEnabled(Log::Channel(ChannelId{900})));
    EXPECT_TRUE(Log::isChannelEnabled(Log::Channel()));
}

INSTANTIATE_TEST_SUITE_P(Values, EnvironmentChannels, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

class EnvironmentChannelsOnce : public testing::Test {
protected:
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
};

TEST_F(EnvironmentChannelsOnce, ReadAtTheFirstRegistration) {
    setChannels("first,second");
    Log::Channel first("first");
    setChannels("*");
    Log::Channel second("second");
    Log::Channel third("third");
    EXPECT_TRUE(Log::isChannelEnabled(first));
    EXPECT_TRUE(Log::isChannelEnabled(second));
    EXPECT_FALSE(Log::isChannelEnabled(third));
}

TEST_F(EnvironmentChannelsOnce, ReadAtTheFirstLevelWhenThatComesFirst) {
    setChannels("early");
    Log::level();
    ::unsetenv("VOSTREL_LOG_CHANNELS");
    EXPECT_TRUE(Log::isChannelEnabled(Log::Channel("early")));
}

TEST_F(EnvironmentChannelsOnce, SetAfterTheFirstLevelIsTooLate) {
    Log::level();
    setChannels("late");
    EXPECT_FALSE(Log::isChannelEnabled(Log::Channel("late")));
}

TEST_F(EnvironmentChannelsOnce, TheProgramsOwnCallsHaveTheLastWord) {
    setChannels("*,-quiet");
    const Log::Channel loud("loud");
    const Log::Channel quiet("quiet");
    Log::disableChannel(loud);
    Log::enableChannel(quiet);
    EXPECT_FALSE(Log::isChannelEnabled(loud));
    EXPECT_TRUE(Log::isChannelEnabled(quiet));
    // Naming a registered channel again registers nothing: the calls stand.
    EXPECT_FALSE(Log::isChannelEnabled(Log::Channel("loud")));
    EXPECT_TRUE(Log::isChannelEnabled(Log::Channel("quiet")));
    // A name new since still gets what the variable says.
    EXPECT_TRUE(Log::isChannelEnabled(Log::Channel("later")));
}

} // namespace
