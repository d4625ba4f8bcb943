// The statement macros: VOSTREL_LOG and its variants as callers write them,
// in unbraced ifs, with what each evaluates and when each logs. Every test
// runs in a process of its own, so each statement's count starts afresh.
#include "statement_forms.h"
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

using namespace Vostrel;
using Log::Level;
using statement_forms::Form;

namespace {

// Channels as the tests set them up: "on" enabled, "off" not, and two past
// the ids that the header's inline test covers, one of each. Channel 0 and
// the enabled ones are terse, so that a line is little more than its
// operands.
struct Channels {
    Log::Channel on{"on"};
    Log::Channel off{"off"};
    Log::Channel highOn{ChannelId{5000}};
    Log::Channel highOff{ChannelId{5001}};
};
Channels* channels = nullptr;

int channelEvaluations = 0;
template <Log::Channel Channels::*member>
const Log::Channel& counted() {
    ++channelEvaluations;
    return channels->*member;
}

class Statements : public testing::Test {
protected:
    void SetUp() override {
        vostrel_test::clearLogEnvironment();
        channels = &set;
        Log::setStream(out);
        Log::setLevel(Level::Warning, false);
        Log::enableChannel(set.on);
        Log::enableChannel(set.highOn);
        Log::addTerseChannel(Log::Channel());
        Log::addTerseChannel(set.on);
        Log::addTerseChannel(set.highOn);
    }
    std::string take() {
        std::string text = out.str();
        out.str("");
        return text;
    }

    Channels set;
    std::ostringstream out;
};

// -------------------------------------------------------- every macro ----

class EveryForm : public Statements, public testing::WithParamInterface<Form> {};

TEST_P(EveryForm, InAnUnbracedIfTheElseIsTheIfs) {
    int elseTaken = 0;
    GetParam().statement(Level::Error, counted<&Channels::on>, true, elseTaken);
    EXPECT_EQ(elseTaken, 0);
    EXPECT_EQ(take(), "[on] x\n");
    GetParam().statement(Level::Error, counted<&Channels::on>, false, elseTaken);
    EXPECT_EQ(elseTaken, 1);
    EXPECT_EQ(take(), "");
    // Declined inside the branch: the else still belongs to the caller's if.
    GetParam().statement(Level::Verbose, counted<&Channels::on>, true, elseTaken);
    GetParam().statement(Level::Error, counted<&Channels::off>, true, elseTaken);
    EXPECT_EQ(elseTaken, 1);
    EXPECT_EQ(take(), "");
}

TEST_P(EveryForm, ChannelOnceWhenTheLevelPassesOperandsOnlyWhenLogged) {
    struct Case {
        const char* name;
        Level level;
        statement_forms::ChannelSource channel;
        int channelEvaluations;
        const char* line; // "": declined
    };
    const Case cases[] = {
        {"declined by level", Level::Verbose, counted<&Channels::on>, 0, ""},
        {"declined by channel", Level::Error, counted<&Channels::off>, 1, ""},
        {"declined by a channel past the mirror", Level::Error, counted<&Channels::highOff>, 1, ""},
        {"logged", Level::Error, counted<&Channels::on>, 1, "[on] x\n"},
        // An id that no name has: the name of id 0, "".
        {"logged on a channel past the mirror", Level::Error, counted<&Channels::highOn>, 1,
         "[] x\n"},
    };
    for (const Case& c : cases) {
        channelEvaluations = 0;
        statement_forms::operandEvaluations = 0;
        int elseTaken = 0;
        GetParam().statement(c.level, c.channel, true, elseTaken);
        EXPECT_EQ(channelEvaluations, c.channelEvaluations) << c.name;
        EXPECT_EQ(statement_forms::operandEvaluations, *c.line ? 1 : 0) << c.name;
        EXPECT_EQ(take(), c.line) << c.name;
    }
}

TEST_P(EveryForm, DeclinedWhileTheLevelIsUnsetInitialisesItFirst) {
    Log::setLevel(Level::Unset, false);
    int elseTaken = 0;
    statement_forms::operandEvaluations = 0;
    GetParam().statement(Level::Message, counted<&Channels::on>, true, elseTaken);
    EXPECT_EQ(statement_forms::operandEvaluations, 0);
    EXPECT_EQ(take(), "");
    EXPECT_EQ(Log::level(), Level::Error);
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryForm, testing::ValuesIn(statement_forms::Forms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- if ----

int conditionEvaluations = 0;
bool noticed(bool value) {
    ++conditionEvaluations;
    return value;
}

TEST_F(Statements, LogIfTestsItsConditionOnlyAfterTheLevelAndTheChannel) {
    VOSTREL_LOG_IF(Level::Verbose, set.on, noticed(true)) << "declined by level";
    VOSTREL_LOG_IF(Level::Error, set.off, noticed(true)) << "declined by channel";
    EXPECT_EQ(conditionEvaluations, 0);
    VOSTREL_LOG_IF(Level::Error, set.on, noticed(false)) << "held back";
    EXPECT_EQ(conditionEvaluations, 1);
    VOSTREL_LOG_IF(Level::Error, set.on, noticed(true)) << "logged";
    EXPECT_EQ(conditionEvaluations, 2);
    EXPECT_EQ(take(), "[on] logged\n");
}

// ---------------------------------------------------------- counted ----

// Calls `statement` with i = 1 to 7 at Error on "on", each call after one
// that the level declines and, for an even i, one that the channel declines
// (unevenly, so that a count of those would show in every pattern), and
// gives the i's that it logged.
std::string loggedOfSeven(void (*statement)(Level, const Log::Channel&, std::int64_t, int),
                          std::int64_t n, std::ostringstream& out) {
    for (int i = 1; i <= 7; ++i) {
        statement(Level::Verbose, channels->on, n, -i);
        if (i % 2 == 0) statement(Level::Error, channels->off, n, -i);
        statement(Level::Error, channels->on, n, i);
    }
    std::string logged;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        logged += line.substr(line.find(' ') + 1) + " ";
    return logged;
}

void everyN(Level level, const Log::Channel& channel, std::int64_t n, int i) {
    VOSTREL_LOG_EVERY_N(level, channel, n) << i;
}
void firstN(Level level, const Log::Channel& channel, std::int64_t n, int i) {
    VOSTREL_LOG_FIRST_N(level, channel, n) << i;
}

struct CountCase {
    const char* name;
    void (*statement)(Level, const Log::Channel&, std::int64_t, int);
    std::int64_t n;
    const char* logged;
};

void PrintTo(const CountCase& c, std::ostream* out) {
    *out << c.name;
}

const CountCase CountCases[] = {
    {"EveryThird", everyN, 3, "1 4 7 "},
    {"EverySecond", everyN, 2, "1 3 5 7 "},
    {"EveryOne", everyN, 1, "1 2 3 4 5 6 7 "},
    {"EveryZeroIsEveryOne", everyN, 0, "1 2 3 4 5 6 7 "},
    {"EveryNegativeIsEveryOne", everyN, -3, "1 2 3 4 5 6 7 "},
    {"FirstTwo", firstN, 2, "1 2 "},
    {"FirstSeven", firstN, 7, "1 2 3 4 5 6 7 "},
    {"FirstZero", firstN, 0, ""},
    {"FirstNegative", firstN, -1, ""},
};

class CountedStatements : public Statements, public testing::WithParamInterface<CountCase> {};

TEST_P(CountedStatements, CountOnlyWhatTheLevelAndTheChannelLetThrough) {
    EXPECT_EQ(loggedOfSeven(GetParam().statement, GetParam().n, out), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(Counts, CountedStatements, testing::ValuesIn(CountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Statements, EachStatementCountsForItself) {
    for (int i = 0; i < 3; ++i) {
        VOSTREL_LOG_FIRST_N(Level::Error, set.on, 1) << "first";
        VOSTREL_LOG_FIRST_N(Level::Error, set.on, 1) << "second";
    }
    EXPECT_EQ(take(), "[on] first\n[on] second\n");
}

// ---------------------------------------------------------- seconds ----

void everyInterval(const Log::Channel& channel, double seconds, int i) {
    VOSTREL_LOG_EVERY_SECONDS(Level::Error, channel, seconds) << i;
}

TEST_F(Statements, EverySecondsLogsTheFirstPassingThenHoldsBack) {
    everyInterval(set.off, 3600, 0); // declined: the first time is still to come
    for (int i = 1; i <= 100; ++i)
        everyInterval(set.on, 3600, i);
    EXPECT_EQ(take(), "[on] 1\n");
}

TEST_F(Statements, EverySecondsWithoutAnIntervalLogsEveryTime) {
    for (const double seconds : {0.0, -1.0, std::nan("")})
        everyInterval(set.on, seconds, 1);
    EXPECT_EQ(take(), "[on] 1\n[on] 1\n[on] 1\n");
}

TEST_F(Statements, EverySecondsLogsAgainOnceTheIntervalIsOver) {
    constexpr double Interval = 0.05;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int lines = 0;
    while (lines < 3 && Clock::now() - start < std::chrono::seconds(30)) {
        everyInterval(set.on, Interval, 1);
        const std::string text = out.str();
        lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    EXPECT_EQ(lines, 3);
    // Three lines hold two whole intervals between them.
    EXPECT_GE(elapsed.count(), 2 * Interval);
}

} // namespace
