// The wall clock set back an hour while a process logs (NTP, a user): the
// lines after the step are still gathered into few writes, and every line is
// there in the order it was logged. The real ravo runs under libfaketime,
// which reads the clock's offset from a file that the fixture rewrites; the
// monotonic clock stays the real one.
#include "emulation.h"
#include "fixture_lines.h"
#include "ravo_site.h"

#include "crash_site.h"
#include "line_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace edges_test;
using crash_test::exitedWith;
using crash_test::howItEnded;
using threads_test::parseTimeBracket;
using threads_test::TimeFields;

namespace {

struct LoggedLine {
    TimeFields time;
    std::string body;
};

// The lines of channel 0 at Message, "[Message][time] body".
std::vector<LoggedLine> messageLines(const std::string& text, long& others) {
    const std::string head = "[Message]";
    std::vector<LoggedLine> lines;
    for (std::string_view line : threads_test::splitLines(text)) {
        const std::optional<TimeFields> time = line.substr(0, head.size()) == head
                                                   ? parseTimeBracket(line.substr(head.size()))
                                                   : std::nullopt;
        if (!time) {
            ++others;
            continue;
        }
        lines.push_back(
            {*time, std::string(line.substr(head.size() + threads_test::TimeBracketSize))});
    }
    return lines;
}

long reportedWrites(const std::string& report) {
    std::istringstream in(report);
    std::string word;
    long writes = -1;
    in >> word >> writes;
    return word == "writes" ? writes : -1;
}

TEST(ClockSetBack, LinesAfterTheStepAreStillGatheredAndKeepTheirOrder) {
    ASSERT_TRUE(ravo_test::fs::exists(FAKETIME_LIBRARY))
        << "no libfaketime: run scripts/setup-debian test";
    const RavoSite site(FIXTURE_CLOCK_STEP);
    const path logFile = site.file("stepped.log");
    const path offsetFile = site.file("faketime.rc");
    ravo_test::writeFile(offsetFile, std::string(clock_step::OffsetNone) + "\n");
    RunOptions options = site.options(
        {logFile.string()},
        {emulation::preloading(FAKETIME_LIBRARY), "FAKETIME_TIMESTAMP_FILE=" + offsetFile.string(),
         "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC"});
    // An instrumented ravo would refuse a library preloaded before its runtime.
    bool asanOptions = false;
    for (std::string& entry : options.env)
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            entry += ":verify_asan_link_order=0";
            asanOptions = true;
        }
    if (!asanOptions) options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");

    const RunResult result = ravo_test::run(options);

    ASSERT_EQ(howItEnded(result), exitedWith(0)) << result.err;
    EXPECT_EQ(result.err, "");
    const long writes = reportedWrites(result.out);
    ASSERT_GE(writes, 0) << result.out;
    // Lines 1 ms apart are gathered for a tenth of a second: some 25 writes
    // for the 2000 lines; one each would be 2000.
    EXPECT_LT(writes, 100);

    long others = 0;
    const std::vector<LoggedLine> lines = messageLines(ravo_test::readFile(logFile), others);
    EXPECT_EQ(others, 0);
    std::vector<std::string> bodies, expected;
    for (const LoggedLine& line : lines)
        bodies.push_back(line.body);
    for (int i = 0; i < 2 * clock_step::LinesEachSide; ++i)
        expected.push_back(clock_step::line(i));
    ASSERT_EQ(bodies, expected);
    // The step took effect: the headers' time goes back an hour, give or
    // take the moments between the two lines on a loaded machine.
    const long step =
        static_cast<long>(threads_test::utcSeconds(lines[clock_step::LinesEachSide].time) -
                          threads_test::utcSeconds(lines[clock_step::LinesEachSide - 1].time));
    EXPECT_LT(step, -clock_step::SecondsBack + 60);
    EXPECT_GT(step, -clock_step::SecondsBack - 1);
}

} // namespace
