// A main library with a crash reporter of its own, installed over ravo's
// handlers: the reporter runs, and the one call it makes writes the pending
// lines, each once, whether it then hands the fault on or ends the process.
#include "crash_site.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

using namespace crash_test;

namespace {

struct ReporterCase {
    const char* then; // the fixture's argument: what the reporter does after writing
    std::string status;
};

void PrintTo(const ReporterCase& reporterCase, std::ostream* out) {
    *out << reporterCase.then;
}

class CrashReporter : public ::testing::TestWithParam<ReporterCase> {};

TEST_P(CrashReporter, RunsAndWritesThePendingLinesOnce) {
    const CrashSite site = CrashSite::underRavo(FIXTURE_CRASH_REPORTER);

    const RunResult result = site.run({GetParam().then});

    EXPECT_EQ(howItEnded(result), GetParam().status) << result.err;
    EXPECT_EQ(result.err, "crash reporter ran\n");
    EXPECT_EQ(bodiesOf(site.logText()), standardLines());
}

std::string caseName(const ::testing::TestParamInfo<ReporterCase>& info) {
    return info.param.then;
}

// Handed on, the fault reaches ravo's handler and, after it, the disposition
// from before ravo: under AddressSanitizer, its own handler.
INSTANTIATE_TEST_SUITE_P(SanitizerCatches, CrashReporter,
                         ::testing::Values(ReporterCase{"chain", killedBy(SIGSEGV)}), caseName);
INSTANTIATE_TEST_SUITE_P(AnyBuild, CrashReporter,
                         ::testing::Values(ReporterCase{"exit", exitedWith(70)}), caseName);

} // namespace
