// A main library with a crash reporter of its own, installed over ravo's
// handlers: the reporter runs, and the one call it makes writes the pending
// lines, each once, whether it then hands the fault on or ends the process.
// Handed on, the fault reaches ravo's handler, which describes it.
#include "crash_site.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

using namespace crash_test;

namespace {

struct ReporterCase {
    const char* then; // the fixture's argument: what the reporter does after writing
    std::string status;
    bool described; // by ravo's handler, after the reporter's
};

void PrintTo(const ReporterCase& reporterCase, std::ostream* out) {
    *out << reporterCase.then;
}

class CrashReporter : public ::testing::TestWithParam<ReporterCase> {};

TEST_P(CrashReporter, RunsAndWritesThePendingLinesOnce) {
    const CrashSite site = CrashSite::underRavo(FIXTURE_CRASH_REPORTER);

    const RunResult result = site.run({GetParam().then});

    EXPECT_EQ(howItEnded(result), GetParam().status) << result.err;
    const std::string marker = "crash reporter ran\n";
    EXPECT_EQ(result.err.substr(0, marker.size()), marker);
    const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
    EXPECT_EQ(log.logged, standardLines());
    EXPECT_EQ(bodiesOf(result.err.substr(marker.size())), log.ending);
    if (GetParam().described) {
        ASSERT_FALSE(log.ending.empty());
        EXPECT_EQ(log.ending[0].rfind(
                      "Fatal signal SIGSEGV (11), invalid permissions for mapped object", 0),
                  0u)
            << log.ending[0];
    } else {
        EXPECT_EQ(log.ending, std::vector<std::string>());
    }
}

std::string caseName(const ::testing::TestParamInfo<ReporterCase>& info) {
    return info.param.then;
}

// Handed on, the fault reaches ravo's handler and, after it, the disposition
// from before ravo: under AddressSanitizer, its own handler.
INSTANTIATE_TEST_SUITE_P(SanitizerCatches, CrashReporter,
                         ::testing::Values(ReporterCase{"chain", killedBy(SIGSEGV), true}),
                         caseName);
INSTANTIATE_TEST_SUITE_P(AnyBuild, CrashReporter,
                         ::testing::Values(ReporterCase{"exit", exitedWith(70), false}), caseName);

} // namespace
