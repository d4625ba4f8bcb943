// What a crash tells about itself, under ravo and in a program that carries
// the facility itself: the signal, how it came, the address and the thread,
// then the faulting thread's backtrace with the functions and modules named,
// in the log file and on standard error alike.
#include "crash_site.h"
#include "logged_lines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <regex>
#include <tuple>

using namespace crash_test;

namespace {

struct Program {
    const char* name;
    bool underRavo;
    const char* module; // the file name that holds the fixture's code
};

void PrintTo(const Program& program, std::ostream* out) {
    *out << program.name;
}

const Program Programs[] = {
    {"Ravo", true, "libcorven-15.2.3.dylib"},
    {"Alone", false, "crash_standalone_program"},
};

CrashSite siteFor(const Program& program) {
    if (program.underRavo) return CrashSite::underRavo(FIXTURE_ENDING);
    return CrashSite::alone(STANDALONE_PROGRAM);
}

std::string caseName(const ::testing::TestParamInfo<Program>& info) {
    return info.param.name;
}

// "#<index> 0x<16 digits> <function>+0x<offset> (<path>/<module>+0x<offset>)"
std::regex frameOf(int index, const std::string& function, const std::string& module) {
    return std::regex("^#" + std::to_string(index) + " 0x[0-9a-f]{16} " + function +
                      "\\+0x[0-9a-f]+ \\(/.*/" + module + "\\+0x[0-9a-f]+\\)$");
}

class Crash : public ::testing::TestWithParam<Program> {};

TEST_P(Crash, OfANullWriteNamesTheSignalTheAddressTheThreadAndTheFunction) {
    const CrashSite site = siteFor(GetParam());

    const RunResult result = site.run({"null-write"});

    ASSERT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
    const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
    EXPECT_EQ(log.logged, standardLines());
    ASSERT_GE(log.ending.size(), 3u);
    EXPECT_TRUE(std::regex_match(log.ending[0],
                                 std::regex(R"(Fatal signal SIGSEGV \(11\), address not mapped, )"
                                            R"(fault address 0x0, on thread [1-9]\d*)")))
        << log.ending[0];
    EXPECT_TRUE(std::regex_match(log.ending[1],
                                 frameOf(0, "crash_fixture_write_through_null", GetParam().module)))
        << log.ending[1];
    // Its callers follow, each named where the module's symbols name it.
    EXPECT_TRUE(std::regex_match(log.ending[2], frameOf(1, ".+", GetParam().module)))
        << log.ending[2];
    for (std::size_t i = 1; i < log.ending.size(); ++i)
        EXPECT_EQ(log.ending[i].rfind("#" + std::to_string(i - 1) + " ", 0), 0u) << log.ending[i];

    // Standard error has the same lines, in the same form.
    EXPECT_EQ(bodiesOf(result.err), log.ending);
}

// Only the thread that installed the handlers has a stack for them unless
// the facility gives one to each thread that logs, whichever way it logs.
class WorkersStackOverflow : public ::testing::TestWithParam<std::tuple<Program, const char*>> {};

TEST_P(WorkersStackOverflow, WritesItsLinesAndItsBacktrace) {
    const auto& [program, ending] = GetParam();
    const CrashSite site = siteFor(program);

    const RunResult result = site.run({ending});

    ASSERT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
    const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
    std::vector<std::string> logged = standardLines();
    for (int i = 1; i <= crash_lines::PerThread; ++i)
        logged.push_back(crash_lines::ofThread(1, i));
    EXPECT_EQ(log.logged, logged);
    ASSERT_GE(log.ending.size(), 3u);
    EXPECT_EQ(log.ending[0].rfind("Fatal signal SIGSEGV (11), ", 0), 0u) << log.ending[0];
    EXPECT_TRUE(std::regex_match(log.ending[1], frameOf(0, ".*recurseWithoutEnd.*", ".+")))
        << log.ending[1];
}

// A handler that returns leaves errno as the interrupted code had it, even
// when its own writes fail: SIGFPE raised and handed on to the program's own
// handler, with the pending line bound for a full device. (Under ravo no
// handler can come before the facility's.)
TEST(HandedOnSignal, LeavesErrnoAsItWas) {
    const CrashSite site = CrashSite::alone(STANDALONE_PROGRAM);

    const RunResult result = site.run({"errno-kept"});

    EXPECT_EQ(howItEnded(result), exitedWith(0)) << result.err;
}

// The sanitizers' own handlers take SIGSEGV and SIGFPE over, and give
// threads stacks of their own for signals.
INSTANTIATE_TEST_SUITE_P(SanitizerCatches, Crash, ::testing::ValuesIn(Programs), caseName);
INSTANTIATE_TEST_SUITE_P(SanitizerCatches, WorkersStackOverflow,
                         ::testing::Combine(::testing::ValuesIn(Programs),
                                            ::testing::Values("worker-stack-overflow",
                                                              "worker-header-stack-overflow")),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "_" +
                                                std::get<1>(info.param);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

} // namespace
