// A failed check under ravo: the lines logged before it, its own Error line,
// then the crash's description, and the process ends by SIGABRT.
#include "crash_site.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

using namespace crash_test;

namespace {

struct FailedCheck {
    // Doubles as the fixture's argument and, with its dashes replaced, as the test's name.
    const char* name;
    std::string line; // the check's line, its place left out
    // What the line must end with, after the place.
    std::string extra;
};

const FailedCheck Checks[] = {
    {"check", "Check failed: frames > 5", ": frames: 3"},
    {"check-eq", "Check failed: frames == 4 (3 vs 4)", ": the frame count"},
    {"pcheck", "Check failed: frames > 5",
     ": opening the cache: No such file or directory [errno 2]"},
};

void PrintTo(const FailedCheck& check, std::ostream* out) {
    *out << check.name;
}

class FailedChecks : public ::testing::TestWithParam<FailedCheck> {};

TEST_P(FailedChecks, WriteTheirLineAfterThePendingOnesThenTheCrash) {
    const FailedCheck& check = GetParam();
    const CrashSite site = CrashSite::underRavo(FIXTURE_FAILED_CHECK);

    const RunResult result = site.run({check.name});

    EXPECT_EQ(howItEnded(result), killedBy(SIGABRT)) << result.err;
    const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
    std::vector<std::string> expected = standardLines();
    // An assertion rather than an expectation, since the lines below take the last element and the
    // range before it, which an empty log does not have.
    ASSERT_EQ(log.logged.size(), expected.size() + 1) << site.logText();
    EXPECT_EQ(std::vector<std::string>(log.logged.begin(), log.logged.end() - 1), expected);
    const std::string& line = log.logged.back();
    // The line is checked in three pieces: its opening, the source file and its end. What follows
    // the file's colon is left open, so the check may move within its file.
    EXPECT_EQ(line.rfind(check.line + " at ", 0), 0u) << line;
    EXPECT_NE(line.find("failed_check.cpp:"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - check.extra.size()), check.extra) << line;
    // Stops the test here when no signal line was found, as ending[0] would then not exist.
    ASSERT_FALSE(log.ending.empty());
    EXPECT_EQ(log.ending[0].rfind("Fatal signal SIGABRT (6)", 0), 0u) << log.ending[0];
    EXPECT_GT(log.ending.size(), 1u); // the backtrace
}

INSTANTIATE_TEST_SUITE_P(Each, FailedChecks, ::testing::ValuesIn(Checks),
                         [](const ::testing::TestParamInfo<FailedCheck>& info) {
                             std::string name = info.param.name;
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name: "check-eq" becomes "check_eq".
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

} // namespace
