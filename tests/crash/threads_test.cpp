// Crashes with more than one thread at work: two threads that fault at the
// same moment, and a fault while another thread keeps logging. Each case runs
// many times, since what it looks for is a race.
#include "crash_site.h"
#include "logged_lines.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace crash_test;

namespace {

constexpr int Runs = 20;

// The bodies that start with `prefix`, in their order.
std::vector<std::string> startingWith(const std::vector<std::string>& bodies,
                                      const std::string& prefix) {
    std::vector<std::string> chosen;
    for (const std::string& body : bodies)
        if (body.compare(0, prefix.size(), prefix) == 0) chosen.push_back(body);
    return chosen;
}

std::vector<std::string> linesOfThread(int thread) {
    std::vector<std::string> lines;
    for (int i = 1; i <= crash_lines::PerThread; ++i)
        lines.push_back(crash_lines::ofThread(thread, i));
    return lines;
}

TEST(SimultaneousFaults, LeaveEachLineInTheFileOnce) {
    const CrashSite site = CrashSite::underRavo(FIXTURE_SIMULTANEOUS_FAULTS);
    for (int run = 1; run <= Runs && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const RunResult result = site.run();
        const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
        const std::vector<std::string>& bodies = log.logged;

        EXPECT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
        // One of the two faults is described.
        ASSERT_FALSE(log.ending.empty());
        EXPECT_EQ(log.ending[0].rfind("Fatal signal SIGSEGV (11), ", 0), 0u) << log.ending[0];
        const std::vector<std::string> standard = standardLines();
        ASSERT_GE(bodies.size(), standard.size());
        EXPECT_EQ(std::vector<std::string>(bodies.begin(), bodies.begin() + standard.size()),
                  standard);
        EXPECT_EQ(startingWith(bodies, "thread 1 "), linesOfThread(1));
        EXPECT_EQ(startingWith(bodies, "thread 2 "), linesOfThread(2));
        EXPECT_EQ(bodies.size(), standard.size() + 2 * crash_lines::PerThread);
    }
}

// Whether `cut` can be the start of a line whose body is `body`: a header
// "[Message][YYYY/MM/DD:hh:mm:ss] " cut anywhere, or a whole one followed by
// the start of the body.
bool startsLine(const std::string& cut, const std::string& body) {
    static const std::string header = "[Message][dddd/dd/dd:dd:dd:dd] ";
    std::size_t i = 0;
    for (; i < cut.size() && i < header.size(); ++i) {
        const bool digit = cut[i] >= '0' && cut[i] <= '9';
        if (header[i] == 'd' ? !digit : cut[i] != header[i]) return false;
    }
    return body.compare(0, cut.size() - i, cut, i) == 0;
}

TEST(FaultWhileAnotherThreadLogs, LeavesWholeLinesAndAtMostACutLastOne) {
    const CrashSite site = CrashSite::underRavo(FIXTURE_FAULT_WHILE_LOGGING);
    for (int run = 1; run <= Runs && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const RunResult result = site.run();
        const LogLines lines = splitLines(site.logText());

        EXPECT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
        const std::vector<std::string> standard = standardLines();
        ASSERT_GE(lines.whole.size(), standard.size());
        for (std::size_t i = 0; i < standard.size(); ++i)
            EXPECT_EQ(bodyOf(lines.whole[i]), standard[i]);
        // The logging thread's lines follow, numbered from 1 without a gap,
        // among the lines that describe the fault.
        int number = 0;
        bool described = false;
        for (std::size_t i = standard.size(); i < lines.whole.size(); ++i) {
            const std::string body = bodyOf(lines.whole[i]);
            if (isEndingLine(body)) {
                described = true;
                continue;
            }
            ASSERT_EQ(body, crash_lines::longAndShort(++number)) << "line " << i + 1;
        }
        EXPECT_TRUE(described);
        EXPECT_GE(number, crash_lines::LinesBeforeTheFault) << "lines logged before the fault";
        EXPECT_TRUE(startsLine(lines.cut, crash_lines::longAndShort(number + 1)))
            << "cut last line: " << lines.cut;
    }
}

} // namespace
