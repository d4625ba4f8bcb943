// exit() from a main library while its threads log to its log file, under
// ravo: the file is written out and kept, so that it holds whole lines only
// and ends with a line end, and every line logged before exit() is in it.
#include "fixture_lines.h"
#include "ravo_site.h"

#include "crash_site.h"
#include "line_check.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace edges_test;
using crash_test::exitedWith;
using crash_test::howItEnded;

namespace {

TEST(ExitUnderRavo, WhileThreadsLogLeavesOnlyWholeLines) {
    const RavoSite site(FIXTURE_EXIT);
    const path logFile = site.file("exit.log");
    for (int run = 0; run < 15 && !HasFailure(); ++run) {
        ravo_test::fs::remove(logFile);

        const RunResult result = ravo_test::run(site.options({logFile.string()}));

        ASSERT_EQ(howItEnded(result), exitedWith(0)) << "run " << run << "\n"
                                                     << result.err.substr(0, 4000);
        EXPECT_EQ(result.err, "");
        // A line accepted after the final write goes nowhere; so each thread's
        // lines in the file are a run from its first, with no gap.
        std::vector<int> counts;
        EXPECT_TRUE(threads_test::holdsNumberedPrefixes(ravo_test::readFile(logFile),
                                                        exit_while_logging::Threads, counts))
            << "run " << run;
        EXPECT_GE(std::accumulate(counts.begin(), counts.end(), 0),
                  exit_while_logging::LinesBeforeExit)
            << "lines logged before exit() are missing (run " << run << ")";
    }
}

} // namespace
