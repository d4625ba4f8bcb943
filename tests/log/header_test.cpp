// The line header as callers make it, and the VOSTREL_LOG message helper,
// writing into a string stream set as the log output.
#include "portable_platform.h"
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

using namespace Vostrel;
using Log::Level;
using vostrel_test::exists;
using vostrel_test::ScratchDir;

namespace {

// The shape of the time part, "[YYYY/MM/DD:hh:mm:ss] ", with 'd' for a digit.
const std::string TimeShape = "[dddd/dd/dd:dd:dd:dd] ";

// The length is compared first, so the loop may index both strings alike. Only the shape is
// judged, not the ranges: "[9999/99/99:99:99:99] " would pass too.
bool hasTimeShape(const std::string& text) {
    if (text.size() != TimeShape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (TimeShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                                : text[i] != TimeShape[i])
            return false;
    return true;
}

// `text` is `head`, then a time part, then `tail`.
testing::AssertionResult isFullHeader(const std::string& text, const std::string& head,
                                      const std::string& tail = "") {
    // The size test has to come first, since substr throws when it starts past the end of a text
    // that is too short. For "[Error]" and "took 42 ms\n" the sizes are 7 + 22 + 11 = 40, so with
    // that length every later position lies inside the text.
    const std::size_t timeAt = head.size();
    if (text.size() == head.size() + TimeShape.size() + tail.size() &&
        text.compare(0, head.size(), head) == 0 &&
        hasTimeShape(text.substr(timeAt, TimeShape.size())) &&
        text.compare(timeAt + TimeShape.size(), std::string::npos, tail) == 0)
        return testing::AssertionSuccess();
    // PrintToString quotes and escapes the strings, which keeps a missing newline or a stray space
    // visible in the failure text.
    return testing::AssertionFailure()
           << testing::PrintToString(text) << " is not " << testing::PrintToString(head)
           << " + time + " << testing::PrintToString(tail);
}

class HeaderTest : public testing::Test {
protected:
    // The environment is cleared before the test body runs, so a test that wants a VOSTREL_
    // variable sets it itself afterwards, before its first header.
    void SetUp() override {
        vostrel_test::clearLogEnvironment();
        Log::setStream(out);
    }
    std::ostringstream out;
};

// ---------------------------------------------------------------- shapes ----

struct Shape {
    // Also the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    const char* prefix;
    const char* channel; // "" for channel 0
    bool terse;
    Level level;
    const char* expected; // the header with its time part, if any, cut off
    // Chooses the comparison: true allows a time part after `expected`, false asks for exactly
    // `expected`, which is why the terse rows spell out the space after the bracket.
    bool hasTime;
};

// GoogleTest finds this by argument-dependent look-up and names a failing row with it; without it
// the struct would be shown as raw bytes.
void PrintTo(const Shape& s, std::ostream* out) {
    *out << s.name;
}

// A full header joins prefix and channel with a slash only when both are there, then a space and
// the level. A terse one drops prefix, level and time, and for channel 0 nothing at all is left.
// In the row OddNames the pieces " [x] ", "/", " y/z ", " " and "Error" stand between the
// brackets, hence the two spaces before the level.
const Shape Shapes[] = {
    {"PrefixAndChannel", "Main", "render", false, Level::Warning, "[Main/render Warning]", true},
    {"ChannelOnly", "", "render", false, Level::Warning, "[render Warning]", true},
    {"PrefixOnly", "Main", "", false, Level::Warning, "[Main Warning]", true},
    {"LevelOnly", "", "", false, Level::Warning, "[Warning]", true},
    {"Quiet", "", "", false, Level::Quiet, "[Quiet]", true},
    {"Error", "", "", false, Level::Error, "[Error]", true},
    {"Message", "", "", false, Level::Message, "[Message]", true},
    {"Verbose", "", "", false, Level::Verbose, "[Verbose]", true},
    // Written as they are: no escaping or trimming.
    {"OddNames", " [x] ", " y/z ", false, Level::Error, "[ [x] / y/z  Error]", true},
    {"TerseChannel", "", "render", true, Level::Warning, "[render] ", false},
    {"TerseChannelIgnoresPrefix", "Main", "render", true, Level::Warning, "[render] ", false},
    {"TerseChannelZero", "Main", "", true, Level::Warning, "", false},
};

class HeaderShapes : public testing::TestWithParam<Shape> {
protected:
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
};

// Everything is configured before the header is made, because its constructor is what writes: the
// text is read while the header is still alive.
TEST_P(HeaderShapes, WrittenToCurrentStream) {
    const Shape& s = GetParam();
    std::ostringstream out;
    Log::setStream(out);
    // The highest named level lets each row through, so that a row tests only the header's form.
    // With false the given level is taken without consulting the environment.
    Log::setLevel(Level::Verbose, false);
    Log::setHeaderPrefix(s.prefix);
    const Log::Channel channel(s.channel); // "" gives channel 0
    // A named channel is declined until it is enabled, as ChannelTest shows, and then there would
    // be no text to compare.
    Log::enableChannel(channel);
    if (s.terse) Log::addTerseChannel(channel);

    const Log::Header header(s.level, channel);
    EXPECT_TRUE(header.enabled);
    const std::string text = out.str();
    if (s.hasTime) {
        EXPECT_TRUE(isFullHeader(text, s.expected));
    } else {
        // For TerseChannelZero this compares with an empty string: the header is enabled although
        // it writes nothing.
        EXPECT_EQ(text, s.expected);
    }
}

// The generator puts the row's name in place of its index, so a test reads
// Shapes/HeaderShapes.WrittenToCurrentStream/Quiet and can be picked by a filter.
INSTANTIATE_TEST_SUITE_P(Shapes, HeaderShapes, testing::ValuesIn(Shapes),
                         [](const auto& info) { return std::string(info.param.name); });

// Log::setPreciseHeader: the time part of a header and of a VOSTREL_LOG line
// gains microseconds and the calling thread's id; switched off, the header
// is the plain one again.
TEST_F(HeaderTest, PreciseHeaderNamesTheMicrosecondsAndTheThread) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "the kernel's thread id: the portable unit numbers threads itself");
    Log::setLevel(Level::Verbose, false);
    // The id differs from run to run, so the expected text is put together here and the id's
    // digits are compared as they are, not as placeholders.
    const std::string thread = std::to_string(static_cast<long>(gettid()));
    // 'd' for a digit, as in TimeShape.
    const std::string precise = "[Error][dddd/dd/dd:dd:dd:dd.dddddd " + thread + "] ";
    // Works as hasTimeShape does, but over the whole header. That is possible because neither
    // "[Error]" nor a decimal id holds a 'd' that would be taken for a placeholder.
    const auto isPrecise = [&](const std::string& text) {
        if (text.size() != precise.size()) return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (precise[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                                  : text[i] != precise[i])
                return false;
        return true;
    };
    Log::setPreciseHeader(true);
    { const Log::Header header(Level::Error, Log::Channel()); }
    EXPECT_TRUE(isPrecise(out.str())) << out.str();
    out.str("");
    VOSTREL_LOG(Level::Error, Log::Channel()) << "line";
    const std::string line = out.str();
    // The 5 is the length of "line\n". Stopping here on a shorter text keeps the substr calls
    // below within the string.
    ASSERT_GE(line.size(), precise.size() + 5) << line;
    EXPECT_TRUE(isPrecise(line.substr(0, precise.size()))) << line;
    EXPECT_EQ(line.substr(precise.size()), "line\n");

    out.str("");
    Log::setPreciseHeader(false);
    { const Log::Header header(Level::Error, Log::Channel()); }
    EXPECT_TRUE(isFullHeader(out.str(), "[Error]")) << out.str();
}

// A level without a name is written by its number. In each case the message's number is not above
// the stored one (7 and 7, 5 under 7, -1 under 0), so the header is enabled and there is a name to
// look at.
TEST_F(HeaderTest, LevelNameOutsideTableIsNumbered) {
    struct Case {
        std::int32_t stored;
        std::int32_t message;
        const char* expected;
    };
    const Case cases[] = {{7, 7, "[Level(7)]"}, {7, 5, "[Level(5)]"}, {0, -1, "[Level(-1)]"}};
    for (const Case& c : cases) {
        out.str("");
        Log::setLevel(static_cast<Level>(c.stored), false);
        EXPECT_TRUE(Log::Header(static_cast<Level>(c.message), Log::Channel()).enabled);
        // Only the front is compared, since the time part that follows changes from run to run.
        EXPECT_EQ(out.str().substr(0, std::string(c.expected).size()), c.expected);
    }
}

// Gives the time part for `t` as the header should write it, closing space included, in the zone
// that TZ names at the time. tm_year counts from 1900 and tm_mon from 0, so 126 and 0 become
// "2026/01".
std::string timePartOf(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[64];
    std::snprintf(text, sizeof text, "[%04d/%02d/%02d:%02d:%02d:%02d] ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Dropping the microseconds rounds down to the second that has begun.
std::time_t systemClockSeconds() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return now.tv_sec;
}

// In a POSIX zone string the sign is reversed: "XST-5:30" is five and a half hours ahead of UTC,
// so 12:00 UTC has to show as 17:30. The header is made between two clock readings, and either
// reading's text is accepted in case the second turns in between.
TEST_F(HeaderTest, TimeIsTheLocalTimeNow) {
    // A zone far from UTC, with a half hour, so that UTC would be noticed.
    ::setenv("TZ", "XST-5:30", 1);
    ::tzset();
    // The clock the header reads: std::time() may read a coarser one, which
    // lags it by up to a tick at a second's edge.
    const std::time_t before = systemClockSeconds();
    const Log::Header header(Level::Error, Log::Channel());
    const std::time_t after = systemClockSeconds();
    const std::string text = out.str();
    ASSERT_TRUE(isFullHeader(text, "[Error]"));
    // Skips the 7 characters of "[Error]"; the assertion above has made sure that they are there.
    const std::string time = text.substr(7);
    // Cut off to the second, so one of the seconds around the header.
    EXPECT_TRUE(time == timePartOf(before) || time == timePartOf(after))
        << time << " outside " << timePartOf(before) << "to " << timePartOf(after);
}

// ---------------------------------------------------------- level test ----

TEST_F(HeaderTest, LevelTestAgainstCurrentLevel) {
    Log::setLevel(Level::Warning, false);
    const struct {
        Level level;
        bool logged;
    } cases[] = {{Level::Quiet, true},
                 {Level::Error, true},
                 {Level::Warning, true},
                 {Level::Message, false},
                 {Level::Verbose, false}};
    for (const auto& c : cases) {
        // Emptied for each case, or the header of an earlier level would make a declined one look
        // written.
        out.str("");
        const Log::Header header(c.level, Log::Channel());
        EXPECT_EQ(header.enabled, c.logged) << static_cast<int>(c.level);
        EXPECT_EQ(out.str().empty(), !c.logged);
    }
}

// Quiet is let through even when the current level is Quiet itself, so no setting of the five
// named levels silences it.
TEST_F(HeaderTest, QuietPassesAtEveryLevel) {
    for (const Level current :
         {Level::Quiet, Level::Error, Level::Warning, Level::Message, Level::Verbose}) {
        Log::setLevel(current, false);
        out.str("");
        EXPECT_TRUE(Log::Header(Level::Quiet, Log::Channel()).enabled);
        EXPECT_EQ(out.str().substr(0, 7), "[Quiet]");
    }
}

TEST_F(HeaderTest, FirstHeaderInitialisesLevelFromEnvironment) {
    ::setenv("VOSTREL_LOG_LEVEL", "message", 1);
    // Reads the stored value itself, before the first header. If a level were stored already, the
    // header would have nothing left to initialise and the test would show nothing.
    ASSERT_EQ(Log::StoredLevel, static_cast<std::int32_t>(Level::Unset));
    EXPECT_TRUE(Log::Header(Level::Message, Log::Channel()).enabled);
    EXPECT_EQ(Log::StoredLevel, static_cast<std::int32_t>(Level::Message));
    EXPECT_FALSE(Log::Header(Level::Verbose, Log::Channel()).enabled);
}

// With no level in the environment the first header settles on Error. It has to store that even
// though the Warning is turned down and nothing is written.
TEST_F(HeaderTest, FirstDeclinedHeaderStillInitialisesLevel) {
    EXPECT_FALSE(Log::Header(Level::Warning, Log::Channel()).enabled);
    EXPECT_EQ(Log::StoredLevel, static_cast<std::int32_t>(Level::Error));
    EXPECT_EQ(out.str(), "");
}

TEST_F(HeaderTest, ChannelTest) {
    // At Verbose the level declines neither header, so the refusal below can only come from the
    // channel.
    Log::setLevel(Level::Verbose, false);
    const Log::Channel off("off");
    const Log::Channel on("on");
    Log::enableChannel(on);
    EXPECT_FALSE(Log::Header(Level::Error, off).enabled);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(Log::Header(Level::Error, on).enabled);
    EXPECT_EQ(out.str().substr(0, 10), "[on Error]");
}

// --------------------------------------------------- stream after header ----

TEST_F(HeaderTest, LeavesZeroFillAndRightAdjustment) {
    // Starts from the opposite settings, so that the checks below pass only if the header itself
    // changed them.
    out << std::left << std::setfill('*');
    const Log::Header header(Level::Error, Log::Channel());
    EXPECT_EQ(out.fill(), '0');
    EXPECT_EQ(out.flags() & std::ios::adjustfield, std::ios::right);
    const std::size_t headerLength = out.str().size();
    // The zero fill applies to whatever the caller pads next, text included: 7 in a width of 4
    // gives "0007" and "ab" in a width of 3 gives "0ab".
    out << std::setw(4) << 7 << ' ' << std::setw(3) << "ab";
    EXPECT_EQ(out.str().substr(headerLength), "0007 0ab");
}

// `enabled` answers for level and channel alone. A failed stream loses the text, yet the header
// still reports true once the channel is enabled.
TEST_F(HeaderTest, FailedStreamDropsPieces) {
    out.setstate(std::ios::failbit);
    EXPECT_FALSE(Log::Header(Level::Error, Log::Channel("named")).enabled);
    Log::enableChannel(Log::Channel("named"));
    EXPECT_TRUE(Log::Header(Level::Error, Log::Channel("named")).enabled);
    EXPECT_TRUE(Log::Header(Level::Error, Log::Channel()).enabled);
    EXPECT_EQ(out.str(), "");
    // Once the caller repairs the stream, headers are whole again. (The
    // dropped time fields leave their field width of 2 behind, as any
    // dropped insertion does, so the caller resets the width too.)
    out.clear();
    out.width(0);
    EXPECT_TRUE(Log::Header(Level::Error, Log::Channel()).enabled);
    EXPECT_EQ(out.str().substr(0, 7), "[Error]");
}

// No stream is set here, so the output has to be found from VOSTREL_LOG_FILE. That must wait for a
// message that is really logged: neither a header nor a VOSTREL_LOG line that is declined may
// create the file or fix its path.
TEST(HeaderSink, DeclinedMessageLeavesLogFileUnopened) {
    vostrel_test::clearLogEnvironment();
    ScratchDir dir;
    const std::string path = dir.file("never.log");
    ::setenv("VOSTREL_LOG_FILE", path.c_str(), 1);
    const Log::Channel off("off");
    EXPECT_FALSE(Log::Header(Level::Verbose, Log::Channel()).enabled);
    EXPECT_FALSE(Log::Header(Level::Error, off).enabled);
    VOSTREL_LOG(Level::Verbose, Log::Channel()) << "declined by level";
    VOSTREL_LOG(Level::Error, off) << "declined by channel";
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(Log::logFilePath().empty());
    // The first logged message does open it.
    EXPECT_TRUE(Log::Header(Level::Error, Log::Channel()).enabled);
    EXPECT_EQ(Log::logFilePath(), path);
    EXPECT_TRUE(exists(path));
}

// The header has no text to write here, but the caller's message is about to follow, so the log
// file must be open all the same.
TEST(HeaderSink, TerseChannelZeroStillResolvesStream) {
    vostrel_test::clearLogEnvironment();
    ScratchDir dir;
    const std::string path = dir.file("opened.log");
    ::setenv("VOSTREL_LOG_FILE", path.c_str(), 1);
    Log::addTerseChannel(Log::Channel());
    EXPECT_TRUE(Log::Header(Level::Error, Log::Channel()).enabled);
    EXPECT_EQ(Log::logFilePath(), path);
    EXPECT_TRUE(exists(path));
}

// -------------------------------------------------------- message helper ----

int evaluations = 0;
// Passes its value through and counts the call, which shows whether an operand was evaluated.
// Nothing sets the count back, so a test that expects 0 needs a process in which no earlier test
// has raised it.
int noticed(int value) {
    ++evaluations;
    return value;
}

TEST_F(HeaderTest, MessageLineIsHeaderOperandsAndNewline) {
    VOSTREL_LOG(Level::Error, Log::Channel()) << "took " << 42 << " ms";
    EXPECT_TRUE(isFullHeader(out.str(), "[Error]", "took 42 ms\n"));
    out.str("");
    Log::addTerseChannel(Log::Channel());
    VOSTREL_LOG(Level::Error, Log::Channel()) << "bare";
    EXPECT_EQ(out.str(), "bare\n");
}

// After clear() an id names nothing until a new name takes it: a line names
// its channel as the header does at that moment, before and after.
TEST_F(HeaderTest, MessageLineNamesAnIdThatANewNameTookAfterClear) {
    // The channel is terse so that its lines carry no time and can be compared exactly. Each
    // VOSTREL_LOG line is followed by a header made directly, with the same message added by hand,
    // so the two must come out as equal pairs.
    ChannelRegistry& registry = *ChannelRegistry::instance();
    registry.registerName("old");
    registry.clear();
    // Made from the number and not from a name, since looking up a name would register it and so
    // give the id a name too early.
    const Log::Channel reused(1);
    Log::enableChannel(reused);
    Log::addTerseChannel(reused);
    VOSTREL_LOG(Level::Error, reused) << "unnamed";
    { const Log::Header header(Level::Error, reused); }
    out << "unnamed\n";

    // clear() removed the empty name as well, so numbering restarts at 0: "first" takes 0 and
    // "second" takes 1, the id that `reused` has held all along.
    registry.registerName("first");
    ASSERT_EQ(registry.registerName("second"), 1u);
    VOSTREL_LOG(Level::Error, reused) << "named";
    { const Log::Header header(Level::Error, reused); }
    out << "named\n";
    EXPECT_EQ(out.str(), "[] unnamed\n[] unnamed\n[second] named\n[second] named\n");

    out.str("");
    Log::removeTerseChannel(reused);
    VOSTREL_LOG(Level::Error, reused) << "full";
    EXPECT_TRUE(isFullHeader(out.str(), "[second Error]", "full\n"));
}

// A thread keeps its lines' header text for the second: whatever else
// changes within the second shows at the next line all the same.
TEST_F(HeaderTest, MessageLineHeaderFollowsEveryChangeWithinItsSecond) {
    Log::setLevel(Level::Verbose, false);
    ChannelRegistry& registry = *ChannelRegistry::instance();
    const Log::Channel render("render"), audio("audio"), unnamed;
    Log::enableChannel(render);
    Log::enableChannel(audio);
    struct Step {
        std::function<void()> change;
        Level level;
        Log::Channel channel;
        const char* head;
    };
    const auto nothing = [] {};
    // The rows build on one another, so their order matters: a prefix or a name set in one row
    // holds for those after it. The first two are alike, to use a kept header once; the next ones
    // change level or channel and go back again, then the prefix, then the name behind an
    // unchanged id.
    const Step steps[] = {
        {nothing, Level::Error, render, "[render Error]"},
        {nothing, Level::Error, render, "[render Error]"},
        {nothing, Level::Warning, render, "[render Warning]"},
        {nothing, Level::Warning, audio, "[audio Warning]"},
        {nothing, Level::Warning, unnamed, "[Warning]"},
        {nothing, Level::Warning, render, "[render Warning]"},
        {[] { Log::setHeaderPrefix("Main"); }, Level::Warning, render, "[Main/render Warning]"},
        {[&] {
             registry.clear();
             registry.registerName("first");
             // "first" fills id 0, so "other" lands on the id that `render` still carries. A
             // header kept by id alone would go on saying "render".
             ASSERT_EQ(registry.registerName("other"), render.id);
             Log::enableChannel(render);
         },
         Level::Warning, render, "[Main/other Warning]"},
        {[] { Log::setHeaderPrefix(""); }, Level::Warning, render, "[other Warning]"},
    };
    for (const Step& step : steps) {
        step.change();
        // Emptied after the change and before the line, so that only this step's line is judged. A
        // step that falls into the next second passes as well, since only the shape of the time is
        // checked.
        out.str("");
        VOSTREL_LOG(step.level, step.channel) << "line";
        EXPECT_TRUE(isFullHeader(out.str(), step.head, "line\n")) << step.head;
    }
    // A precise header is never kept, and the plain one comes back after it.
    Log::setPreciseHeader(true);
    out.str("");
    VOSTREL_LOG(Level::Warning, render) << "line";
    // Position 0 means that the text starts with this head. The next check shows that the rest is
    // not the plain time part.
    EXPECT_EQ(out.str().find("[other Warning]["), 0u) << out.str();
    EXPECT_FALSE(isFullHeader(out.str(), "[other Warning]", "line\n"));
    Log::setPreciseHeader(false);
    out.str("");
    VOSTREL_LOG(Level::Warning, render) << "line";
    EXPECT_TRUE(isFullHeader(out.str(), "[other Warning]", "line\n"));
}

TEST_F(HeaderTest, DeclinedMessageEvaluatesNoOperand) {
    Log::setLevel(Level::Warning, false);
    const Log::Channel off("off");
    VOSTREL_LOG(Level::Message, Log::Channel()) << noticed(1);
    VOSTREL_LOG(Level::Error, off) << noticed(2);
    // The level is an expression worked out at run time: 0 + 3 gives 3, which is above Warning and
    // so declined.
    VOSTREL_LOG(static_cast<Level>(evaluations + 3), Log::Channel()) << noticed(3);
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(out.str(), "");
    VOSTREL_LOG(Level::Warning, Log::Channel()) << noticed(4);
    // Exactly one: a logged line evaluates its operand once, not once for a check and again for
    // the output.
    EXPECT_EQ(evaluations, 1);
}

TEST_F(HeaderTest, DeclinedWhileLevelUnsetEvaluatesNoOperand) {
    // The inline pre-check lets this through to the header, which declines.
    VOSTREL_LOG(Level::Verbose, Log::Channel()) << noticed(1);
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(Log::level(), Level::Error);
}

TEST_F(HeaderTest, MessageComposesInUnbracedIfElse) {
    Log::addTerseChannel(Log::Channel());
    int elseTaken = 0;
    for (const bool condition : {true, false}) {
        out.str("");
        if (condition)
            VOSTREL_LOG(Level::Error, Log::Channel()) << "then";
        else
            ++elseTaken;
        EXPECT_EQ(out.str(), condition ? "then\n" : "");
    }
    EXPECT_EQ(elseTaken, 1);

    // Declined inside the branch: the else still belongs to the outer if.
    if (true)
        VOSTREL_LOG(Level::Verbose, Log::Channel()) << "declined";
    else
        ++elseTaken;
    // Were the macro a bare if, the else above would belong to it, run for the declined message
    // and bring the count to 2.
    EXPECT_EQ(elseTaken, 1);
    EXPECT_EQ(out.str(), "");
}

TEST_F(HeaderTest, WholeLineGoesToTheStreamCurrentAtItsEnd) {
    Log::addTerseChannel(Log::Channel());
    std::ostringstream second;
    // The comma expression changes the stream while the line is still being put together and then
    // yields "b". Both letters and the newline must end up in the second stream, so the line is
    // not split between the two.
    VOSTREL_LOG(Level::Error, Log::Channel()) << "a" << (Log::setStream(second), "b");
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(second.str(), "ab\n");
}

} // namespace
