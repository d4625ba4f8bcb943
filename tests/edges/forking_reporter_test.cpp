// A crash reporter that forks from its SIGSEGV handler, when the fault came
// while the faulting thread held the facility's locks: the fork's handlers
// do not wait for those locks for ever, the child runs, and the process
// still ends by the fault.
#include "crash_site.h"
#include "fixture_lines.h"

#include <csignal>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace crash_test;

namespace {

class ForkingReporter : public ::testing::TestWithParam<const char*> {};

TEST_P(ForkingReporter, ForksAndTheProcessEndsByTheFault) {
    const CrashSite site = CrashSite::underRavo(FIXTURE_FORKING_REPORTER);
    const ravo_test::TempDir scratch;
    const path marker = scratch.path() / "forked";

    const RunResult result = site.run({GetParam(), marker.string()});

    // A hang in the fork ends the fixture by its watchdog, SIGALRM.
    EXPECT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
    EXPECT_EQ(ravo_test::readFile(marker), "forked\n") << "the reporter's child never ran";
}

// A reporter that writes the pending output first, as it should, and then
// forks: the child's lines reach the log file after the parent's.
TEST(ForkingReporterChild, LogsToTheLogFileAfterThePendingOutputWasWritten) {
    const CrashSite site = CrashSite::underRavo(FIXTURE_FORKING_REPORTER);
    const ravo_test::TempDir scratch;

    const RunResult result = site.run({"file", (scratch.path() / "forked").string()});

    EXPECT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
    const std::vector<std::string> bodies = bodiesOf(site.logText());
    const std::vector<std::string> logged = splitAtEnding(bodies).logged;
    EXPECT_EQ(logged, (std::vector<std::string>{forking_reporter::BeforeTheFault,
                                                forking_reporter::UploaderError,
                                                forking_reporter::UploaderMessage}))
        << site.logText();
}

// "line": the fault comes inside a line's write to a stream of the
// library's own (the stream lock held); "change": inside Log::setLogFile,
// as it writes the lines pending for that stream (the output lock, the write
// lock and the stream lock held).
INSTANTIATE_TEST_SUITE_P(FaultInside, ForkingReporter, ::testing::Values("line", "change"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
