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

// The operator's word: a channel that the variable names, as "name" or
// "-name", keeps the state it gives whatever the program's own calls say,
// before or after them; "*" only turns on what the program leaves off.
struct OperatorCase {
    const char* name;
    const char* value;
    std::set<std::string> enabledByCode, disabledByCode, enabled;
};

void PrintTo(const OperatorCase& c, std::ostream* out) {
    *out << c.name;
}

const OperatorCase OperatorCases[] = {
    {"NamedWinsOverDisable", "render", {}, {"render"}, {"render"}},
    {"MinusWinsOverEnable", "-noisy", {"noisy", "ui"}, {}, {"ui"}},
    {"StarThenMinusWinsOverEnable", "*,-noisy", {"noisy"}, {}, {"render", "net", "ui"}},
    {"StarLeavesTheCodesDisable", "*", {}, {"net"}, {"render", "noisy", "ui"}},
    {"StarNamedStillWins", "*,net", {}, {"net", "ui"}, {"render", "net", "noisy"}},
    {"UnnamedAreTheCodes", "render", {"ui"}, {}, {"render", "ui"}},
    {"MalformedEntryNamesNothing", " render,net", {}, {"render", "net"}, {"net"}},
};

class OperatorsWord : public testing::TestWithParam<OperatorCase> {
protected:
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
};

TEST_P(OperatorsWord, ANamedChannelKeepsTheVariablesStateWhateverTheCodeSays) {
    setChannels(GetParam().value);
    for (const char* name : Names) {
        const Log::Channel channel(name);
        if (GetParam().enabledByCode.count(name)) Log::enableChannel(channel);
        if (GetParam().disabledByCode.count(name)) Log::disableChannel(channel);
    }
    for (const char* name : Names)
        EXPECT_EQ(enabled(name), GetParam().enabled.count(name) == 1) << name;
    // And the other way round: the code's second thoughts change nothing
    // that the variable names.
    for (const char* name : Names) {
        const Log::Channel channel(name);
        const bool before = enabled(name);
        Log::enableChannel(channel);
        Log::disableChannel(channel);
        if (before) Log::enableChannel(channel);
        EXPECT_EQ(enabled(name), before) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, OperatorsWord, testing::ValuesIn(OperatorCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
