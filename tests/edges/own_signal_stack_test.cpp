// A thread with a small alternate signal stack of its own, installed before
// its first line or after it, overflows its stack under the real ravo: its
// lines, the fatal signal and the frames are all in the log file.
#include "fixture_lines.h"

#include "crash_site.h"
#include "logged_lines.h"
#include "portable_platform.h"

#include <csignal>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace crash_test;

namespace {

class OwnSignalStack : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(OwnSignalStack, TheOverflowIsDescribedWhole) {
    const auto& [bytes, when] = GetParam();
#if defined(__aarch64__)
    // The kernel's own signal frame needs more there (MINSIGSTKSZ is 5120):
    // no signal can be delivered onto a smaller stack, handler or not.
    if (bytes < 5120) GTEST_SKIP() << "64-bit Arm delivers no signal onto " << bytes << " bytes";
#endif
    const CrashSite site = CrashSite::underRavo(FIXTURE_OWN_SIGNAL_STACK);

    const RunResult result = site.run({std::to_string(bytes), when});

    ASSERT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
    const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
    std::vector<std::string> logged;
    for (int i = 1; i <= own_signal_stack::Lines; ++i)
        logged.push_back(crash_lines::ofThread(1, i));
    EXPECT_EQ(log.logged, logged);
    ASSERT_GE(log.ending.size(), 3u) << site.logText();
    EXPECT_EQ(log.ending[0].rfind("Fatal signal SIGSEGV (11), ", 0), 0u) << log.ending[0];
    // The portable unit knows no module of an address, and so no function.
    if (!portable_platform::Built) {
        EXPECT_NE(log.ending[1].find("recurseWithoutEnd"), std::string::npos) << log.ending[1];
    }
    // Every frame asked for, not cut short by a stack that ran out.
    EXPECT_GE(log.ending.size(), 17u) << site.logText();
}

// C's SIGSTKSZ, what this machine's sysconf gives C++'s, and one page.
INSTANTIATE_TEST_SUITE_P(Sizes, OwnSignalStack,
                         ::testing::Combine(::testing::Values(8192, 13504, 4096),
                                            ::testing::Values("before", "after")),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param);
                         });

} // namespace
