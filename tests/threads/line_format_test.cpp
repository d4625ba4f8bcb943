// The bytes of a VOSTREL_LOG line against the reference road: Log::Header
// written on a fresh std::ostringstream in the classic locale, then
// fill(' '), the same operands and '\n'. Each line starts from a default
// state of its own, and the caller's stream keeps its own state.
#include "harness.h"
#include "standard_error_file.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace Log = Vostrel::Log;
namespace fs = std::filesystem;
using Log::Level;

namespace {

// ---------------------------------------------------------- operand types ----

struct Point {
    int x, y;
};
// A pending width is spent on the opening parenthesis: setw(10) before Point{1, 2} gives nine
// blanks and then "(1, 2)".
std::ostream& operator<<(std::ostream& out, const Point& p) {
    return out << '(' << p.x << ", " << p.y << ')';
}

// Leaves the stream in hex, as careless user code does: what follows it in
// the same line is hex too.
struct HexOnce {
    int value;
};
// Unlike a width, std::hex does not lapse after one operand: HexOnce{255} << ' ' << 255 gives "ff
// ff".
std::ostream& operator<<(std::ostream& out, const HexOnce& h) {
    return out << std::hex << h.value;
}

// Unscoped, so it converts to an integer by itself and prints as 3.
enum Colour { Red = 3 };

// Not constants, so that the compiler sees no literal null or fixed text.
const char* NullText = nullptr;
// A writable array, so the operand's type is char[8] and not the array of const char that a
// literal has.
char MutableText[] = "mutable";

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr float InfF = std::numeric_limits<float>::infinity();
constexpr float NaNF = std::numeric_limits<float>::quiet_NaN();

// Digits grouped by three with ',' and '@' as decimal point: a locale that
// shows at once whether a line formatted with it.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // One byte of value 3, not the character '3', which would mean groups of 51 digits. The last
    // group size repeats, so 1234567 becomes 1,234,567.
    std::string do_grouping() const override { return "\3"; }
    char do_decimal_point() const override { return '@'; }
    std::string do_truename() const override { return "yes"; }
};
std::locale groupingLocale() {
    // The facet is made with a reference count of 0, so the locale owns it and the last copy of
    // the locale deletes it.
    return std::locale(std::locale::classic(), new Grouping);
}

// Short texts whole; long ones around the first byte where they differ.
std::string difference(const std::string& line, const std::string& reference) {
    auto excerpt = [](const std::string& text, std::size_t from) {
        return testing::PrintToString(text.substr(from, 160));
    };
    // Below 400 characters together, both are shown from their start, at most 160 characters each.
    if (line.size() + reference.size() < 400)
        return "\n  line      " + excerpt(line, 0) + "\n  reference " + excerpt(reference, 0);
    std::size_t at = 0;
    // The scan stops at the end of the shorter text, so when one text is the start of the other,
    // `at` is the shorter one's length.
    while (at < line.size() && at < reference.size() && line[at] == reference[at])
        ++at;
    // Forty characters of context before the difference: at 100 the excerpt starts at 60. `at` is
    // never beyond either text, so substr gets a valid start for both.
    const std::size_t from = at > 40 ? at - 40 : 0;
    return " (" + std::to_string(line.size()) + " and " + std::to_string(reference.size()) +
           " bytes, first difference at " + std::to_string(at) + ")\n  line      ..." +
           excerpt(line, from) + "\n  reference ..." + excerpt(reference, from);
}

// ------------------------------------------------------------------ table ----

// One row: the same operands, once in a VOSTREL_LOG line, once on the
// reference stream.
struct Row {
    const char* name;
    // Plain function pointers, so a row's lambdas can capture nothing: operands must be constants
    // or have static storage.
    void (*log)(Level, const Log::Channel&);
    // Writes the operands alone; the header before them and the line end after them are added by
    // the fixture's reference().
    void (*write)(std::ostream&);
};

// The operands come with their leading <<, and being variadic the macro also takes commas, as in
// Point{1, 2}. One argument list feeds both lambdas, so the two sides cannot drift apart, but each
// side evaluates the operands for itself.
#define ROW(name, ...)                                                                             \
    Row {                                                                                          \
        name,                                                                                      \
            [](Level level, const Log::Channel& channel) {                                         \
                VOSTREL_LOG(level, channel) __VA_ARGS__;                                           \
            },                                                                                     \
            [](std::ostream& out) { out __VA_ARGS__; }                                             \
    }

// No row states its expected text; a real stream supplies it at run time, so a new operand kind or
// manipulator needs just one more row. Some rows are there for a boundary: 999999.5 rounds up at
// six digits and prints as 1e+06, and setw(5) << 1 << 2 gives "    12" because the width lapses
// after one operand.
const Row Table[] = {
    // Integers of every width and sign.
    ROW("int", << 42 << ' ' << -42 << ' ' << 0),
    ROW("int limits", << std::numeric_limits<int>::min() << ' ' << std::numeric_limits<int>::max()),
    ROW("unsigned limits", << 0u << ' ' << std::numeric_limits<unsigned>::max()),
    ROW("short limits", << std::numeric_limits<short>::min() << ' '
                        << std::numeric_limits<short>::max() << ' '
                        << std::numeric_limits<unsigned short>::max()),
    ROW("long limits", << std::numeric_limits<long>::min() << ' '
                       << std::numeric_limits<long>::max() << ' '
                       << std::numeric_limits<unsigned long>::max()),
    ROW("long long limits", << std::numeric_limits<long long>::min() << ' '
                            << std::numeric_limits<long long>::max() << ' '
                            << std::numeric_limits<unsigned long long>::max()),
    ROW("fixed-width integers", << std::int16_t{-300} << ' ' << std::uint16_t{60000} << ' '
                                << std::int32_t{-70000} << ' ' << std::uint32_t{4000000000u} << ' '
                                << std::int64_t{-1} << ' ' << std::uint64_t{1} << ' '
                                << std::size_t{12345}),
    ROW("8-bit integers are characters", << std::int8_t{65} << std::uint8_t{66}),
    ROW("unscoped enum", << Red),
    // Floating point.
    ROW("double zero", << 0.0 << ' ' << -0.0),
    ROW("typical doubles", << 16.6 << ' ' << -2.5 << ' ' << 1.0 / 3 << ' ' << 123456789.0),
    ROW("small doubles", << 1e-5 << ' ' << 0.0001 << ' ' << 1e-300 << ' ' << 5e-324),
    ROW("large doubles", << 1e21 << ' ' << 100000.0 << ' ' << 999999.0 << ' ' << 1e6),
    ROW("double limits", << DBL_MAX << ' ' << DBL_MIN << ' '
                         << std::numeric_limits<double>::lowest()),
    ROW("double rounding", << 0.5 << ' ' << 2.5 << ' ' << 1.0000005 << ' ' << 9.9999995 << ' '
                           << 999999.5 << ' ' << 0.1 + 0.2),
    ROW("double infinities and nan", << Inf << ' ' << -Inf << ' ' << NaN << ' ' << -NaN),
    ROW("double six-digit ties", << 0.0001234565 << ' ' << 999999.5 << ' ' << 9.999995e-5 << ' '
                                 << 99999.95 << ' ' << 1234565.0 << ' ' << 9999995.0 << ' '
                                 << -1.0000005),
    ROW("double subnormals", << 5e-324 << ' ' << -1e-310 << ' ' << 2.2250738585072009e-308),
    ROW("float", << 16.6f << ' ' << 0.1f << ' ' << -0.0f << ' ' << 1e-5f << ' ' << FLT_MAX << ' '
                 << FLT_MIN),
    ROW("float infinity and nan", << InfF << ' ' << -NaNF),
    ROW("long double", << 16.6L << ' ' << 1e-5L << ' ' << -0.0L << ' ' << LDBL_MAX),
    // Precision and notation.
    ROW("precision 3", << std::setprecision(3) << 3.14159 << ' ' << 16.6 << ' ' << 12345.0),
    ROW("precision 0", << std::setprecision(0) << 16.6 << ' ' << 0.5 << ' ' << 1.5),
    ROW("precision 17", << std::setprecision(17) << 0.1 << ' ' << 16.6f << ' ' << 1e21),
    ROW("precision 40", << std::setprecision(40) << 1.0 / 3),
    ROW("precision leaves integers alone", << std::setprecision(2) << 12345 << ' ' << 1.25),
    ROW("fixed", << std::fixed << 16.6 << ' ' << 1e21 << ' ' << 1e-5 << ' ' << -0.0),
    ROW("fixed precision 2", << std::fixed << std::setprecision(2) << 2.675 << ' ' << -0.001),
    ROW("scientific", << std::scientific << 16.6 << ' ' << 0.0 << ' ' << 1e-300),
    ROW("uppercase scientific", << std::uppercase << std::scientific << 1e21 << ' ' << Inf),
    ROW("hexfloat", << std::hexfloat << 16.6 << ' ' << 1.0),
    ROW("defaultfloat after fixed", << std::fixed << 1.5 << ' ' << std::defaultfloat << 1.5),
    ROW("showpoint", << std::showpoint << 16.0 << ' ' << 1.0 << ' ' << 0.0),
    // bool.
    ROW("bool", << true << ' ' << false),
    ROW("boolalpha", << std::boolalpha << true << ' ' << false),
    ROW("noboolalpha", << std::boolalpha << true << std::noboolalpha << ' ' << true),
    // Characters.
    ROW("char", << 'x' << 'y' << ' '),
    ROW("char NUL and high byte", << '\0' << '\xff'),
    ROW("signed char", << static_cast<signed char>(-5) << static_cast<signed char>('a')),
    ROW("unsigned char", << static_cast<unsigned char>(200) << static_cast<unsigned char>('b')),
    // Strings.
    ROW("C string", << "text"
                    << "" << '|'),
    ROW("char array", << MutableText),
    ROW("std::string", << std::string("owned") << std::string()),
    ROW("std::string with NUL", << std::string("a\0b", 3)),
    ROW("string_view", << std::string_view("viewed") << std::string_view("abcdef").substr(1, 3)),
    ROW("long string", << std::string(600, 'L')),
    ROW("very long string", << std::string(70000, 'V') << 16.6),
    ROW("null C string fails the rest", << "before " << NullText << " after " << 5),
    // Other operands.
    ROW("pointer", << static_cast<const void*>(MutableText)),
    ROW("user type", << Point{1, -2}),
    ROW("user type among fast operands", << 1 << Point{2, 3} << 4.5 << "s" << true),
    ROW("user type that leaves hex", << HexOnce{255} << ' ' << 255 << ' ' << 16.6),
    ROW("user type under a width", << std::setw(10) << Point{1, 2}),
    // Manipulators.
    ROW("hex", << std::hex << 255 << ' ' << -1 << ' ' << 255u << ' ' << 0),
    ROW("oct", << std::oct << 8 << ' ' << 64ULL),
    // A stream formats an integer as its own type: a short in hex has four digits.
    ROW("hex of every width", << std::hex << short{-1} << ' ' << static_cast<unsigned short>(65535)
                              << ' ' << -1L << ' ' << std::numeric_limits<unsigned long long>::max()
                              << ' ' << std::int16_t{-300}),
    ROW("showbase hex", << std::showbase << std::hex << 255 << ' ' << 0),
    ROW("uppercase hex", << std::uppercase << std::hex << std::showbase << 3054),
    ROW("hex then dec", << std::hex << 255 << ' ' << std::dec << 255),
    ROW("hex leaves chars, doubles and bools alone",
        << std::hex << 'a' << ' ' << 16.6 << ' ' << true),
    ROW("setw", << std::setw(6) << 42 << '|'),
    ROW("setw lapses after one operand", << std::setw(5) << 1 << 2),
    ROW("setw narrower than the value", << std::setw(2) << 12345),
    ROW("setw on every kind", << std::setw(4) << 'c' << std::setw(4) << true << std::setw(8) << 16.6
                              << std::setw(6) << "abc" << std::setw(8) << std::string("s")
                              << std::setw(8) << std::string_view("v") << std::setw(4)
                              << static_cast<signed char>('z')),
    ROW("setfill", << std::setfill('*') << std::setw(6) << 42 << ' ' << std::setw(4) << "ab"),
    ROW("left", << std::left << std::setw(6) << 42 << '|' << std::setw(6) << "ab" << '|'),
    ROW("internal", << std::internal << std::setw(8) << -42 << ' ' << std::setw(8) << std::showbase
                    << std::hex << 255),
    ROW("showpos", << std::showpos << 42 << ' ' << 0 << ' ' << -1 << ' ' << 16.6 << ' ' << 0.0),
    ROW("width left pending at the end", << "x" << std::setw(20)),
    ROW("endl", << "a" << std::endl
                << "b"),
    ROW("endl at the end", << "last" << std::endl),
    ROW("flush", << "a" << std::flush << "b"),
};

// A line of default operands, made after each row: nothing of the row's
// manipulators may reach it.
const Row Probe =
    ROW("probe", << 255 << ' ' << 16.6 << ' ' << true << ' ' << 'c' << ' ' << "s" << ' ' << -7);

// Several kinds of operand in one line, for the test where the header varies and not the operands.
const Row Mixed =
    ROW("mixed", << 42 << ' ' << 16.6 << ' ' << std::hex << 255 << ' ' << Point{1, 2});

// ---------------------------------------------------------------- fixture ----

class LineFormat : public ::testing::Test {
protected:
    void SetUp() override {
        // These settings belong to the log and not to the fixture, so they are made again before
        // each test. Verbose lets through every level that the tests log at.
        Log::setLevel(Level::Verbose, false);
        Log::setHeaderPrefix("Main");
        Log::enableChannel(named);
        Log::setStream(caller);
    }
    // `caller` dies with the fixture after this, so the log must stop pointing at it first.
    void TearDown() override { Log::setStream(std::cerr); }

    // The reference road, leaving the caller's stream current again.
    std::string reference(const Row& row, Level level, const Log::Channel& channel) {
        std::ostringstream out;
        // A new stream takes the global locale, which one of the tests replaces; without this the
        // reference would change along with it.
        out.imbue(std::locale::classic());
        // Header is handed no stream and writes to the log's current one, so `out` has to be
        // current while it is made.
        Log::setStream(out);
        { const Log::Header header(level, channel); }
        // Whatever fill the header leaves behind, the operands start with blanks.
        out.fill(' ');
        row.write(out);
        Log::setStream(caller);
        // The line end is added to the string and not sent through the stream, where a width still
        // pending would pad it and a failed state would swallow it. The table has rows that end in
        // each of these ways.
        return out.str() + '\n';
    }

    // What a VOSTREL_LOG line of the row's operands gives on the caller's stream.
    std::string logged(const Row& row, Level level, const Log::Channel& channel) {
        // This empties the text only: flags, width, fill and locale stay, which the test of the
        // caller's state depends on.
        caller.str("");
        // The line has to be finished when this returns, since the text is read right after it.
        row.log(level, channel);
        return caller.str();
    }

    // The line against references made just before and just after it;
    // tried again when the header's second changed in between.
    testing::AssertionResult matchesReference(const Row& row, Level level = Level::Warning) {
        return matchesReferenceOn(row, named, level);
    }
    testing::AssertionResult matchesReferenceOn(const Row& row, const Log::Channel& channel,
                                                Level level = Level::Warning) {
        // The header shows whole seconds, so a second attempt nearly always suffices; ten keep the
        // loop from running without end.
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::string before = reference(row, level, channel);
            const std::string line = logged(row, level, channel);
            // If the references on both sides agree, the line between them must carry the same
            // time. If they differ, say 12:00:59 before and 12:01:00 after, the line may rightly
            // have either, so the attempt proves nothing.
            if (reference(row, level, channel) != before) continue;
            if (line == before) return testing::AssertionSuccess();
            // With the time ruled out, a difference is real and fails at once instead of being
            // tried again.
            return testing::AssertionFailure() << row.name << ":" << difference(line, before);
        }
        return testing::AssertionFailure() << row.name << ": the header's time never held still";
    }

    const Log::Channel named{"format"};
    std::ostringstream caller;
};

TEST_F(LineFormat, EveryRowGivesTheReferenceBytesAndLeavesTheNextLineDefault) {
    for (const Row& row : Table) {
        // EXPECT, not ASSERT, so that one bad row does not hide the rows after it.
        EXPECT_TRUE(matchesReference(row));
        EXPECT_TRUE(matchesReference(Probe)) << "after " << row.name;
    }
}

// Doubles of every kind, 64 to a line: raw bit patterns over the whole range
// (subnormals, infinities and NaNs among them) and the doubles nearest to
// ties of six digits.
TEST_F(LineFormat, RandomDoubles) {
    // Static, so that the lambdas below can read it without a capture, which a Row's function
    // pointers do not allow.
    static std::vector<double> values(64);
    // Written out by hand, because ROW takes one chain of operands and this needs a loop.
    const Row row{"random doubles",
                  [](Level level, const Log::Channel& channel) {
                      // The loop needs the Line object itself. It ends with the lambda, before
                      // logged() reads the stream.
                      Log::Line line(level, channel);
                      if (line)
                          for (double value : values)
                              line << value << ' ';
                  },
                  [](std::ostream& out) {
                      for (double value : values)
                          out << value << ' ';
                  }};
    // The fixed seed gives the same doubles on every run, so the round number in a failure is
    // enough to find them again.
    std::mt19937_64 random(1);
    for (int round = 0; round < 200; ++round) {
        for (double& value : values) {
            const std::uint64_t bits = random();
            // Odd rounds take raw bit patterns, even rounds build ties, 6400 doubles of each over
            // the 200 rounds.
            if (round % 2) {
                std::memcpy(&value, &bits, sizeof value);
            } else {
                // Seven digits that end in 5, halfway between two numbers of six digits: a
                // remainder of 234567 loses its last digit, gets 5 instead and gives 1234565. The
                // exponent runs from -330 to 309, so the products reach from below the smallest
                // subnormal to beyond DBL_MAX.
                const std::string tie = std::to_string(1000000 + bits % 9000000 / 10 * 10 + 5) +
                                        "e" +
                                        std::to_string(static_cast<int>(bits >> 40) % 640 - 330);
                // strtod gives a double near the tie, which may lie just above it, just below it
                // or exactly on it, and the rounding must go the right way in each case. Out of
                // range it gives infinity or a value at or near zero.
                value = std::strtod(tie.c_str(), nullptr);
            }
        }
        EXPECT_TRUE(matchesReference(row)) << "round " << round;
    }
}

// Wherever the line's inline buffer ends, no operand is cut or lost there.
TEST_F(LineFormat, OperandsAcrossTheEndOfTheInlineBuffer) {
    // A row's operands are code: the loop moves the padding they read.
    static std::size_t padding;
    const Row row = ROW("padded", << std::string(padding, 'x') << 123456789 << ' ' << -16.6 << ' '
                                  << true << ' ' << "text" << ' ' << Point{1, 2} << ' ' << 'c');
    // The operands after the padding make 31 bytes, and each of the 120 steps moves them by one. A
    // buffer end that they pass within this range therefore falls on each of their bytes in turn,
    // inside a number as well as between two operands.
    for (padding = 420; padding < 540; ++padding)
        EXPECT_TRUE(matchesReference(row)) << "after " << padding << " bytes of padding";
}

TEST_F(LineFormat, HeaderShapesAreThoseOfTheReference) {
    // A channel of its own, so that `named` keeps its full header for the comparisons in the same
    // loop.
    const Log::Channel terse("terse");
    Log::enableChannel(terse);
    Log::addTerseChannel(terse);
    for (const char* prefix : {"", "Main"}) {
        Log::setHeaderPrefix(prefix);
        // Warning is not in this list because it is the default level of the two checks that
        // follow.
        for (Level level : {Level::Quiet, Level::Error, Level::Message, Level::Verbose})
            EXPECT_TRUE(matchesReferenceOn(Mixed, named, level)) << "prefix " << prefix;
        EXPECT_TRUE(matchesReferenceOn(Mixed, Log::Channel())) << "channel 0, prefix " << prefix;
        EXPECT_TRUE(matchesReferenceOn(Mixed, terse)) << "terse, prefix " << prefix;
    }
    // Made terse only now, because the loop above needs channel 0 with its ordinary header.
    Log::addTerseChannel(Log::Channel());
    EXPECT_TRUE(matchesReferenceOn(Mixed, Log::Channel())) << "terse channel 0";
}

// Operands whose text would show the caller's flags or the grouping locale: 1234567 would become
// 1,234,567 and 16.6 would become 16@6.
const Row StateRows[] = {
    ROW("integers", << 1234567 << ' ' << -42 << ' ' << 0u),
    ROW("floating point", << 16.6 << ' ' << 1234567.5 << ' ' << 1e21 << ' ' << 0.5f),
    ROW("bool and characters", << true << ' ' << 'c' << ' ' << "text"),
    ROW("after a manipulator", << std::setw(10) << 1234567 << ' ' << std::setprecision(9) << 16.6),
    ROW("user type", << Point{1234, -5678}),
};

TEST_F(LineFormat, TheCallerStreamsStateIsNeitherReadNorChanged) {
    // Every setting here differs from a stream's default, so one that leaked into the line would
    // change at least one of the rows.
    caller << std::hex << std::showbase << std::uppercase << std::showpos << std::left
           << std::boolalpha << std::scientific << std::setprecision(2) << std::setfill('#');
    const std::locale callerLocale = groupingLocale();
    caller.imbue(callerLocale);
    // A width is reset by the next formatted insertion, so finding 9 again at the end shows that
    // no such insertion reached this stream.
    caller.width(9);
    // Taken after the setup above, so the comparison is with the caller's own choice and not with
    // the defaults.
    const std::ios::fmtflags flags = caller.flags();

    for (const Row& row : StateRows)
        EXPECT_TRUE(matchesReference(row));

    EXPECT_EQ(caller.flags(), flags);
    EXPECT_EQ(caller.fill(), '#');
    EXPECT_EQ(caller.width(), 9);
    EXPECT_EQ(caller.precision(), 2);
    EXPECT_TRUE(caller.getloc() == callerLocale);
}

TEST_F(LineFormat, TheGlobalLocaleDoesNotReachTheLine) {
    // Streams made from here on start with this locale, including any that the log makes for a
    // line.
    std::locale::global(groupingLocale());
    for (const Row& row : StateRows)
        EXPECT_TRUE(matchesReference(row));
    // The global locale outlives the test, so it is put back. The EXPECT checks above do not
    // return on failure, so this line is reached after a mismatch too.
    std::locale::global(std::locale::classic());
}

// The application's own writes to standard error after a log line with
// manipulators keep its own formatting.
TEST_F(LineFormat, StandardErrorKeepsTheApplicationsFormatting) {
    ravo_test::TempDir dir;
    const fs::path path = dir.path() / "stderr.txt";
    const std::ios::fmtflags flags = std::cerr.flags();
    {
        // The block ends the redirection before the file is read and before the flags of std::cerr
        // are compared.
        threads_test::StandardErrorInFile redirect(path.string());
        // SetUp pointed the log at `caller`; this test is about std::cerr itself.
        Log::setStream(std::cerr);
        // The fill is set after the number, so it changes nothing in this line, but it would turn
        // the 7 below into 0007 if it stayed on std::cerr.
        VOSTREL_LOG(Level::Warning, named) << std::setw(8) << std::hex << 255 << std::setfill('0');
        std::cerr << std::setw(4) << 7 << '\n';
    }
    EXPECT_EQ(std::cerr.flags(), flags);
    EXPECT_EQ(std::cerr.fill(), ' ');
    const std::string text = ravo_test::readFile(path);
    // 255 in hex at width 8 is six blanks and ff; 7 at width 4 is three blanks and 7.
    const std::string tail = "      ff\n   7\n";
    // The sizes are unsigned: with a shorter text the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(text.size(), tail.size());
    // Only the end is compared, since the header before it holds the current time.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

} // namespace
