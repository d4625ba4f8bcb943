// A process that logs a few lines and then hangs: another process finds the
// lines in the file soon after, with nothing more logged and nothing
// flushed, and they stay there when the user kills the process.
#include "fixture_lines.h"
#include "ravo_site.h"

#include "crash_site.h"
#include "line_check.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace edges_test;
using crash_test::howItEnded;
using crash_test::killedBy;
using ravo_test::readFile;

namespace {

std::vector<std::string> idleLines() {
    std::vector<std::string> lines;
    for (int i = 1; i <= idle_lines::Count; ++i)
        lines.push_back(idle_lines::line(i));
    return lines;
}

TEST(IdleProcess, ItsLinesReachTheFileWithinSecondsAndOutliveSigkill) {
    const RavoSite site(FIXTURE_IDLE_LINE);
    const path logFile = site.file("idle.log");
    const path marker = site.file("ready");
    BackgroundRun hung(site.options({logFile.string(), marker.string()}));
    ASSERT_GT(hung.pid(), 0);

    ASSERT_TRUE(eventually([&] { return readFile(marker) == "ready\n"; }))
        << "the fixture never said it was ready";
    const auto ready = std::chrono::steady_clock::now();
    const bool written = eventually(
        [&] { return crash_test::bodiesOf(readFile(logFile)).size() >= idle_lines::Count; });
    const auto waited = std::chrono::steady_clock::now() - ready;

    EXPECT_TRUE(written) << "after 30 s the file holds: " << readFile(logFile);
    // The writer's window is a tenth of a second; a loaded machine may add
    // some, but not seconds.
    EXPECT_LT(waited, std::chrono::seconds(3));
    const RunResult result = hung.end(SIGKILL);
    EXPECT_EQ(howItEnded(result), killedBy(SIGKILL)) << result.err;
    EXPECT_EQ(crash_test::bodiesOf(readFile(logFile)), idleLines());
}

} // namespace
