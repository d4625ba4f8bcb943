// Every way a process can end, under ravo and in a program that carries the
// facility itself: the lines logged before the end are in the log file, each
// once and in order, and the parent sees the status it would see without any
// crash handler.
#include "crash_site.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <tuple>

using namespace crash_test;

namespace {

enum class Runner { Ravo, Alone };

struct Ending {
    const char* name; // the fixture's argument
    std::string status;
    bool messagesLogged = true;
};

// Endings by a signal that AddressSanitizer handles itself when the program
// runs under it: the re-raised signal reaches its handler, which reports
// and exits, so the status is not the signal's.
const Ending EndingsSanitizersCatch[] = {
    {"null-write", killedBy(SIGSEGV)},
    {"stack-overflow", killedBy(SIGSEGV)},
    {"raise-sigfpe", killedBy(SIGFPE)},
    {"raise-sigbus", killedBy(SIGBUS)},
};

const Ending OtherEndings[] = {
    {"abort", killedBy(SIGABRT)},
    {"uncaught-exception", killedBy(SIGABRT)},
    {"trap-instruction", killedBy(SIGILL)},
    {"breakpoint", killedBy(SIGTRAP)},
    {"sigkill", killedBy(SIGKILL), false}, // right after the Error lines
    {"return", exitedWith(0)},
    {"exit-3", exitedWith(3)},
};

// Readable names for the cases, in gtest's output and in ctest's.
void PrintTo(Runner runner, std::ostream* out) {
    *out << (runner == Runner::Ravo ? "under ravo" : "alone");
}
void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

CrashSite siteFor(Runner runner) {
    if (runner == Runner::Ravo) return CrashSite::underRavo(FIXTURE_ENDING);
    return CrashSite::alone(STANDALONE_PROGRAM);
}

class EndOfProcess : public ::testing::TestWithParam<std::tuple<Runner, Ending>> {};

TEST_P(EndOfProcess, LeavesEveryLineLoggedBeforeItInTheFile) {
    const auto& [runner, ending] = GetParam();
    const CrashSite site = siteFor(runner);

    const RunResult result = site.run({ending.name});

    EXPECT_EQ(howItEnded(result), ending.status) << result.err;
    EXPECT_EQ(bodiesOf(site.logText()), standardLines(ending.messagesLogged));
}

std::string caseName(const ::testing::TestParamInfo<EndOfProcess::ParamType>& info) {
    const auto& [runner, ending] = info.param;
    std::string name = std::string(runner == Runner::Ravo ? "Ravo_" : "Alone_") + ending.name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(SanitizerCatches, EndOfProcess,
                         ::testing::Combine(::testing::Values(Runner::Ravo, Runner::Alone),
                                            ::testing::ValuesIn(EndingsSanitizersCatch)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(AnyBuild, EndOfProcess,
                         ::testing::Combine(::testing::Values(Runner::Ravo, Runner::Alone),
                                            ::testing::ValuesIn(OtherEndings)),
                         caseName);

} // namespace
