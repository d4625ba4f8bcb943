// The text of the line header with given instants and on given stream
// states: the one-insertion road must be indistinguishable from writing the
// header piece by piece.
#include "formatting/header_stream.h"
#include "formatting/local_time.h"

#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <climits>
#include <functional>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

using namespace Vostrel;
using namespace Vostrel::Log::detail;
namespace pt = boost::posix_time;
namespace greg = boost::gregorian;

namespace {

// Objects at namespace scope outlive the pieces built from them in the tests, however those pieces
// keep their strings.
const std::string NoPrefix;
const std::string NoName;

// A new stream for each call gives default formatting and no width or fill left by an earlier
// header.
std::string fullHeader(const FullHeaderPieces& pieces) {
    std::ostringstream out;
    writeFullHeader(out, pieces);
    return out.str();
}

// ------------------------------------------------------------ time fields ----

std::string timeBracket(const LocalTimeFields& time) {
    // sizeof counts the terminating null, so the offset is 8 - 1 = 7, the length of "[Error]".
    // With no prefix, id 0 and no name the first bracket holds the level alone, and what remains
    // is the time bracket with its trailing space.
    return fullHeader({NoPrefix, 0, NoName, Log::Level::Error, time}).substr(sizeof "[Error]" - 1);
}

// Seconds of the system clock in UTC, one after another: consecutive days, a
// second seen before and back again, so that nothing is carried over from an
// earlier second.
TEST(HeaderTime, FieldsOfEachSecond) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        std::int64_t second;
        const char* expected;
    };
    // The order matters. 1709251199 and 1709251200 are neighbours across the end of a leap day,
    // 1709596800 returns after a later time of the same day, and 1741132800 has the same month and
    // day one year on, so a date kept from an earlier call would show up as a wrong field.
    const Case cases[] = {
        {1709629622, "[2024/03/05:09:07:02] "}, {1709596800, "[2024/03/05:00:00:00] "},
        {1704067199, "[2023/12/31:23:59:59] "}, {951827445, "[2000/02/29:12:30:45] "},
        {1709251199, "[2024/02/29:23:59:59] "}, {1709251200, "[2024/03/01:00:00:00] "},
        {1709679601, "[2024/03/05:23:00:01] "}, {1709596800, "[2024/03/05:00:00:00] "},
        {1741132800, "[2025/03/05:00:00:00] "}, {1709510400, "[2024/03/04:00:00:00] "},
        {0, "[1970/01/01:00:00:00] "},          {253402300799, "[9999/12/31:23:59:59] "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeBracket(localTimeAt(c.second)), c.expected) << c.second;
}

// Outside Boost's calendar the conversion fails as microsec_clock's does.
TEST(HeaderTime, SecondsOutsideTheCalendarThrowAsTheClockWould) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // This is one second after 253402300799, the last second that the table above converts.
    EXPECT_THROW(localTimeAt(253402300800), std::out_of_range); // the year 10000
    // A good second straight after the throw shows that the failed conversion leaves nothing
    // behind that spoils the next one.
    EXPECT_EQ(timeBracket(localTimeAt(1709629622)), "[2024/03/05:09:07:02] ");
}

// The reading now, between two readings of Boost's own clock: whenever both
// give the same second, so does the header.
TEST(HeaderTime, NowIsWhatTheMicrosecondClockGives) {
    // A try is thrown away when the second changes between the two Boost readings, since the
    // reading in the middle could then belong to either. One usable try ends the test, and the
    // failure below is reached only after 100 unusable ones.
    for (int tries = 0; tries < 100; ++tries) {
        const pt::ptime before = pt::microsec_clock::local_time();
        const LocalTimeFields now = localTimeNow();
        const pt::ptime after = pt::microsec_clock::local_time();
        // The ISO text looks like 20240305T090702.123456. Its first 15 characters stop at the
        // seconds, so readings that differ only in the fraction count as equal.
        if (pt::to_iso_string(before).substr(0, 15) != pt::to_iso_string(after).substr(0, 15))
            continue;
        const auto date = before.date().year_month_day();
        const LocalTimeFields expected{static_cast<int>(date.year),
                                       static_cast<int>(date.month.as_number()),
                                       static_cast<int>(date.day),
                                       static_cast<int>(before.time_of_day().hours()),
                                       static_cast<int>(before.time_of_day().minutes()),
                                       static_cast<int>(before.time_of_day().seconds())};
        // Comparing the rendered brackets rather than the fields makes a mismatch readable as a
        // time.
        EXPECT_EQ(timeBracket(now), timeBracket(expected));
        return;
    }
    FAIL() << "the second never held still";
}

TEST(HeaderTime, YearIsNeverPadded) {
    std::ostringstream out;
    // Month, day and time are padded to two digits, but year 7 stays "7", not "0007".
    writeFullHeader(out, {NoPrefix, 0, NoName, Log::Level::Quiet, {7, 1, 2, 3, 4, 5}});
    EXPECT_EQ(out.str(), "[Quiet][7/01/02:03:04:05] ");
}

// ------------------------------------------------------------ both roads ----

// A stream buffer that takes `room` characters and then refuses more, like a
// full disk.
class CappedBuffer : public std::streambuf {
public:
    // No put area is ever set up, so characters arrive one at a time through overflow, and the cut
    // falls after exactly room_ characters.
    explicit CappedBuffer(std::size_t room) : room_(room) {}
    const std::string& text() const { return text_; }

protected:
    int_type overflow(int_type c) override {
        // An eof argument carries no character to store. The reply has to be something other than
        // eof, because eof would signal failure.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        // Returning eof is how a stream buffer reports a failed write, and the stream then records
        // it in its state. With a room of 0 the very first character is refused.
        if (text_.size() >= room_) return traits_type::eof();
        text_ += traits_type::to_char_type(c);
        return c;
    }

private:
    std::size_t room_;
    std::string text_;
};

// The facet is created with a reference count of 0, so the locale that receives it owns it and
// deletes it.
class GroupingPunct : public std::numpunct<char> {
protected:
    // The string holds the character with value 1, a group size of one digit that repeats. Thus
    // 2024 becomes 2'0'2'4, while one-digit numbers get no separator.
    std::string do_grouping() const override { return "\1"; }
    char do_thousands_sep() const override { return '\''; }
};

struct StreamState {
    // The name also becomes part of the test name through INSTANTIATE_TEST_SUITE_P, so it must be
    // unique and use only characters valid in an identifier.
    const char* name;
    std::function<void(std::ostream&)> setUp;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const StreamState& s, std::ostream* out) {
    *out << s.name;
}

const FullHeaderPieces& samplePieces() {
    // The strings are static like the pieces, so the reference returned stays usable for the whole
    // run.
    static const std::string prefix = "Main";
    static const std::string name = "render";
    static const FullHeaderPieces pieces{
        prefix, 3, name, Log::Level::Warning, {2024, 3, 5, 9, 7, 2}};
    return pieces;
}

// Default has to stay first: other tests use StreamStates[0] as the plain stream. The remaining
// entries are found by name or run in turn.
const StreamState StreamStates[] = {
    {"Default", [](std::ostream&) {}},
    {"Hex", [](std::ostream& out) { out << std::hex; }},
    {"Oct", [](std::ostream& out) { out << std::oct; }},
    {"ShowPos", [](std::ostream& out) { out << std::showpos; }},
    {"ShowBaseHexUpper",
     [](std::ostream& out) { out << std::showbase << std::hex << std::uppercase; }},
    {"WidthBefore", [](std::ostream& out) { out.width(12); }},
    {"WidthAndFillBefore",
     [](std::ostream& out) {
         // Width lasts for one insertion only and fill stays until changed, so the two reach
         // different parts of a header written in pieces.
         out.width(9);
         out.fill('*');
     }},
    {"FillBefore", [](std::ostream& out) { out.fill('#'); }},
    {"Left", [](std::ostream& out) { out << std::left; }},
    {"Internal", [](std::ostream& out) { out << std::internal << std::showpos; }},
    {"LeftWidthFill",
     [](std::ostream& out) { out << std::left << std::setfill('.') << std::setw(30); }},
    {"DigitGrouping",
     [](std::ostream& out) { out.imbue(std::locale(std::locale::classic(), new GroupingPunct)); }},
    {"Failed", [](std::ostream& out) { out.setstate(std::ios::failbit); }},
    {"Bad", [](std::ostream& out) { out.setstate(std::ios::badbit); }},
    {"Eof", [](std::ostream& out) { out.setstate(std::ios::eofbit); }},
    {"ExceptionMask", [](std::ostream& out) { out.exceptions(std::ios::badbit); }},
    {"Boolalpha", [](std::ostream& out) { out << std::boolalpha << std::fixed; }},
    {"AfterPreviousHeader",
     [](std::ostream& out) {
         // The header under test starts from whatever formatting the first one leaves on the
         // stream. This first header is always written piecewise, so both roads begin with the
         // same text and state.
         writeFullHeaderPiecewise(out, samplePieces());
         out << "message\n";
     }},
};

// Equal text is not enough: leftover flags, fill, width or error bits would change how the message
// after the header is printed.
struct EndState {
    std::string text;
    std::ios::fmtflags flags;
    char fill;
    std::streamsize width;
    std::ios::iostate state;
};

// The piecewise result comes first because it is the reference, and a failure report shows the
// other value against it.
void expectSame(const EndState& piecewise, const EndState& other) {
    EXPECT_EQ(other.text, piecewise.text);
    EXPECT_EQ(other.flags, piecewise.flags);
    EXPECT_EQ(other.fill, piecewise.fill);
    EXPECT_EQ(other.width, piecewise.width);
    EXPECT_EQ(other.state, piecewise.state);
}

// The text is passed in because a plain std::ostream over a CappedBuffer has no str() to ask.
EndState endStateOf(std::ostream& out, const std::string& text) {
    return {text, out.flags(), out.fill(), out.width(), out.rdstate()};
}

using Writer = void (*)(std::ostream&, const FullHeaderPieces&);

// Each call builds and sets up its own stream, so two writers given the same state start out
// identical and cannot affect each other.
EndState written(Writer write, const StreamState& state, const FullHeaderPieces& pieces) {
    std::ostringstream out;
    state.setUp(out);
    write(out, pieces);
    return endStateOf(out, out.str());
}

class BothRoads : public testing::TestWithParam<StreamState> {};

TEST_P(BothRoads, SameBytesAndEndStateAsPiecewise) {
    const std::string prefix = "Main";
    const std::string name = "render";
    // The cases cover each mix of prefix, id and name being present or absent, the first and last
    // years of Boost's calendar, 1400 and 9999, and levels cast from the plain numbers 7 and -1.
    const FullHeaderPieces cases[] = {
        samplePieces(),
        {NoPrefix, 0, NoName, Log::Level::Quiet, {1400, 1, 1, 0, 0, 0}},
        {prefix, 0, NoName, Log::Level::Verbose, {9999, 12, 31, 23, 59, 59}},
        {NoPrefix, 9, name, static_cast<Log::Level>(7), {2024, 10, 15, 10, 10, 10}},
        {prefix, 9, name, static_cast<Log::Level>(-1), {2024, 3, 5, 9, 7, 2}},
    };
    for (const FullHeaderPieces& pieces : cases) {
        // The trace shows the header as a default stream prints it, which identifies the failing
        // case even when the state under test prints nothing.
        SCOPED_TRACE(written(writeFullHeaderPiecewise, StreamStates[0], pieces).text);
        expectSame(written(writeFullHeaderPiecewise, GetParam(), pieces),
                   written(writeFullHeader, GetParam(), pieces));
    }
}

INSTANTIATE_TEST_SUITE_P(StreamStates, BothRoads, testing::ValuesIn(StreamStates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BothRoads, PiecewiseHonoursStreamFormatting) {
    // Confirms that the states above do reach the piecewise text, so that
    // agreeing with it means something.
    const auto text = [](const char* stateName) {
        // A name that is not in the table yields a text that matches no expectation, so a misspelt
        // state fails instead of passing unnoticed.
        for (const StreamState& s : StreamStates)
            if (std::string(s.name) == stateName)
                return written(writeFullHeaderPiecewise, s, samplePieces()).text;
        return std::string("no such state");
    };
    EXPECT_EQ(text("Default"), "[Main/render Warning][2024/03/05:09:07:02] ");
    // 2024 is 7e8 in hexadecimal, and the other numbers are below 10, so they look the same in
    // both bases.
    EXPECT_EQ(text("Hex"), "[Main/render Warning][7e8/03/05:09:07:02] ");
    // The sign takes up one of the two columns, so +3 already fills its field and no zero is
    // added.
    EXPECT_EQ(text("ShowPos"), "[Main/render Warning][+2024/+3/+5:+9:+7:+2] ");
    // The width of 12 is spent on the first insertion, the bracket alone: 11 spaces and "[".
    EXPECT_EQ(text("WidthBefore"), "           [Main/render Warning][2024/03/05:09:07:02] ");
    EXPECT_EQ(text("DigitGrouping"), "[Main/render Warning][2'0'2'4/03/05:09:07:02] ");
    EXPECT_EQ(text("Failed"), "");
}

void expectBufferedMatchesPiecewise(const FullHeaderPieces& pieces) {
    const EndState piecewise = written(writeFullHeaderPiecewise, StreamStates[0], pieces);
    // The ASSERT macro returns from the enclosing function, which therefore has to return void,
    // and the lambda captures nothing so that it converts to Writer. A failed assertion leaves
    // only the lambda, and the comparisons below still run.
    const EndState buffered =
        written([](std::ostream& out,
                   const FullHeaderPieces& p) { ASSERT_TRUE(writeFullHeaderBuffered(out, p)); },
                StreamStates[0], pieces);
    EXPECT_EQ(buffered.text, piecewise.text);
    EXPECT_EQ(buffered.fill, piecewise.fill);
    EXPECT_EQ(buffered.flags, piecewise.flags);
}

TEST(BothRoads, BufferedMatchesPiecewiseForAnyNameLength) {
    // Lengths around the point where the text no longer fits a small buffer.
    const std::size_t lengths[] = {0, 1, 200, 383, 384, 385, 512, 1500, 5000};
    // Every prefix length meets every name length, so the total crosses the small buffer's limit
    // through either string or through both together. That makes 9 * 9 * 2 = 162 headers.
    for (const std::size_t prefixLength : lengths)
        for (const std::size_t nameLength : lengths)
            for (const ChannelId id : {0u, 4294967295u}) {
                SCOPED_TRACE("prefix " + std::to_string(prefixLength) + ", name " +
                             std::to_string(nameLength) + ", id " + std::to_string(id));
                const std::string prefix(prefixLength, 'p');
                const std::string name(nameLength, 'n');
                expectBufferedMatchesPiecewise(
                    {prefix, id, name, Log::Level::Message, {2024, 3, 5, 9, 7, 2}});
                // The helper records failures without stopping this test, so the check here ends
                // it at the first bad combination instead of repeating the report.
                if (HasFailure()) return;
            }
}

TEST(BothRoads, BufferedMatchesPiecewiseForAnyLevelAndTime) {
    const std::string prefix = "Main";
    const std::string name = "render";
    // INT32_MIN has no positive counterpart in a 32-bit int, so code that negated it before
    // printing would overflow.
    const Log::Level levels[] = {Log::Level::Quiet,
                                 Log::Level::Error,
                                 Log::Level::Warning,
                                 Log::Level::Message,
                                 Log::Level::Verbose,
                                 Log::Level::Unset,
                                 static_cast<Log::Level>(-1),
                                 static_cast<Log::Level>(INT32_MIN),
                                 static_cast<Log::Level>(INT32_MAX)};
    // The times include fields that all need a leading zero, fields that need none, and a
    // one-digit year beside two-digit fields.
    const LocalTimeFields times[] = {{2024, 3, 5, 9, 7, 2},
                                     {1400, 1, 1, 0, 0, 0},
                                     {9999, 12, 31, 23, 59, 59},
                                     {7, 10, 10, 10, 10, 10}};
    for (const Log::Level level : levels)
        for (const LocalTimeFields& time : times) {
            SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) + ", year " +
                         std::to_string(time.year));
            expectBufferedMatchesPiecewise({prefix, 5, name, level, time});
        }
}

// A log file on a full disk: the buffer refuses the rest of the header part
// way through. The one-insertion road cannot know that in advance, so it has
// to end up where the pieces would have.
TEST(BothRoads, SameEndStateWhenTheStreamFillsUp) {
    // The complete sample header is 43 characters: 21 for each bracket and the final space.
    const std::size_t full =
        written(writeFullHeaderPiecewise, StreamStates[0], samplePieces()).text.size();
    // Rooms 0 to 43 put the refusal at every possible character, and the last one takes the whole
    // header with no refusal.
    for (std::size_t room = 0; room <= full; ++room) {
        SCOPED_TRACE("room " + std::to_string(room));
        CappedBuffer pieceBuffer(room);
        // The stream only points to its buffer, so the buffer is declared first and outlives it.
        std::ostream pieceStream(&pieceBuffer);
        writeFullHeaderPiecewise(pieceStream, samplePieces());
        CappedBuffer chosenBuffer(room);
        std::ostream chosenStream(&chosenBuffer);
        writeFullHeader(chosenStream, samplePieces());
        // The error bits are compared along with the text, so both roads must keep the same
        // characters and also report the failure alike.
        expectSame(endStateOf(pieceStream, pieceBuffer.text()),
                   endStateOf(chosenStream, chosenBuffer.text()));
        if (HasFailure()) break; // one room is enough to show it
    }
}

TEST(ShortHeader, SameEndStateAsPiecesWhenTheStreamFillsUp) {
    const std::string name = "render";
    // The 3 stands for the two brackets and the space, so "render" needs 9 characters and the loop
    // tries rooms 0 to 9.
    const std::size_t full = name.size() + 3;
    for (std::size_t room = 0; room <= full; ++room) {
        SCOPED_TRACE("room " + std::to_string(room));
        CappedBuffer pieceBuffer(room);
        std::ostream pieceStream(&pieceBuffer);
        // The reference is spelled out here as four insertions, and writeShortHeader has to match
        // where they stop and the state they leave.
        pieceStream << "[" << name << "] ";
        CappedBuffer chosenBuffer(room);
        std::ostream chosenStream(&chosenBuffer);
        writeShortHeader(chosenStream, name);
        expectSame(endStateOf(pieceStream, pieceBuffer.text()),
                   endStateOf(chosenStream, chosenBuffer.text()));
        if (HasFailure()) break;
    }
}

TEST(ShortHeader, NameInBrackets) {
    struct Case {
        // This is matched against the names in StreamStates, so an entry renamed there has to be
        // renamed here too.
        const char* state;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"Default", "render", "[render] "},
        {"Default", std::string(2000, 'n'), "[" + std::string(2000, 'n') + "] "},
        {"WidthBefore", "render", "           [render] "},
        {"Hex", "x", "[x] "},
        {"Failed", "render", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        for (const StreamState& s : StreamStates)
            if (std::string(s.name) == c.state) {
                std::ostringstream out;
                s.setUp(out);
                writeShortHeader(out, c.name);
                EXPECT_EQ(out.str(), c.expected);
                // The header must use up a pending width, such as the 12 of WidthBefore, or the
                // message after it would be padded.
                EXPECT_EQ(out.width(), 0);
            }
    }
}

} // namespace
