// Every way a process can end, under ravo and in a program that carries the
// facility itself: the lines logged before the end are in the log file, each
// once and in order, followed by a line that names the signal which ended
// it, and the parent sees the status it would see without any handler.
#include "crash_site.h"
#include "emulation.h"
#include "fixtures/endings.h"
#include "logged_lines.h"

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
    const char* endingLine; // how the first line on the ending begins; null: no such line
    bool messagesLogged = true;
    RunSetting setting = {};
};

// Endings by a signal that AddressSanitizer handles itself when the program
// runs under it: the re-raised signal reaches its handler, which reports
// and exits, so the status is not the signal's.
const Ending EndingsSanitizersCatch[] = {
    {"null-write", killedBy(SIGSEGV), "Fatal signal SIGSEGV (11), address not mapped"},
    {"stack-overflow", killedBy(SIGSEGV), "Fatal signal SIGSEGV (11), "},
    {"raise-sigfpe", killedBy(SIGFPE), "Fatal signal SIGFPE (8), sent by tkill/raise"},
    {"raise-sigbus", killedBy(SIGBUS), "Fatal signal SIGBUS (7), sent by tkill/raise"},
    // Ignored before the handlers came: a fault still ends the process, as
    // the kernel ends it without them, and a signal sent is still ignored.
    {"null-write",
     killedBy(SIGSEGV),
     "Fatal signal SIGSEGV (11), address not mapped",
     true,
     {{SIGSEGV}, {}}},
    {"raise-sigfpe", exitedWith(2), nullptr, true, {{SIGFPE}, {}}},
};

// How the trap instruction and a breakpoint end a process: ud2 raises SIGILL
// and int3 a SIGTRAP that the kernel sends on x86-64; on 64-bit Arm both are
// brk, a breakpoint.
#if defined(__aarch64__)
const Ending TrapInstruction = {"trap-instruction", killedBy(SIGTRAP),
                                "Fatal signal SIGTRAP (5), process breakpoint"};
constexpr const char* BreakpointLine = "Fatal signal SIGTRAP (5), process breakpoint";
#else
const Ending TrapInstruction = {"trap-instruction", killedBy(SIGILL),
                                "Fatal signal SIGILL (4), illegal operand"};
constexpr const char* BreakpointLine = "Fatal signal SIGTRAP (5), sent by the kernel";
#endif

const Ending OtherEndings[] = {
    {"abort", killedBy(SIGABRT), "Fatal signal SIGABRT (6), sent by tkill/raise"},
    {"uncaught-exception", killedBy(SIGABRT), "Fatal signal SIGABRT (6), sent by tkill/raise"},
    TrapInstruction,
    {"breakpoint", killedBy(SIGTRAP), BreakpointLine},
    {"breakpoint", killedBy(SIGTRAP), BreakpointLine, true, {{SIGTRAP}, {}}},
    {"sigkill", killedBy(SIGKILL), nullptr, false}, // right after the Error lines
    {"return", exitedWith(0), nullptr},
    {"exit-3", exitedWith(3), nullptr},
    // Sent by a user, a logout, a terminal, a CPU limit.
    {"await-signal",
     killedBy(SIGTERM),
     "Terminating signal SIGTERM (15), sent by kill",
     true,
     {{}, {SIGTERM}}},
    {"await-signal",
     killedBy(SIGINT),
     "Terminating signal SIGINT (2), sent by kill",
     true,
     {{}, {SIGINT}}},
    {"await-signal",
     killedBy(SIGHUP),
     "Terminating signal SIGHUP (1), sent by kill",
     true,
     {{}, {SIGHUP}}},
    {"await-signal",
     killedBy(SIGQUIT),
     "Terminating signal SIGQUIT (3), sent by kill",
     true,
     {{}, {SIGQUIT}}},
    {"await-signal",
     killedBy(SIGXCPU),
     "Terminating signal SIGXCPU (24), sent by kill",
     true,
     {{}, {SIGXCPU}}},
    // Under nohup: the hangup stays ignored, by the process and by the
    // programs it starts, and the run goes on to its end.
    {"await-signal", exitedWith(AwaitedStatus), nullptr, true, {{SIGHUP}, {SIGHUP, SIGUSR1}}},
};

// Readable names for the cases, in gtest's output and in ctest's.
void PrintTo(Runner runner, std::ostream* out) {
    *out << (runner == Runner::Ravo ? "under ravo" : "alone");
}
void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
    for (int number : ending.setting.ignored)
        *out << ", " << sigabbrev_np(number) << " ignored";
    for (int number : ending.setting.sentWhenReady)
        *out << ", sent " << sigabbrev_np(number);
}

CrashSite siteFor(Runner runner) {
    if (runner == Runner::Ravo) return CrashSite::underRavo(FIXTURE_ENDING);
    return CrashSite::alone(STANDALONE_PROGRAM);
}

class EndOfProcess : public ::testing::TestWithParam<std::tuple<Runner, Ending>> {};

TEST_P(EndOfProcess, LeavesEveryLineLoggedBeforeItInTheFileAndNamesTheSignal) {
    const auto& [runner, ending] = GetParam();
    if (std::string(ending.name) == "await-signal" && !ending.setting.ignored.empty())
        VOSTREL_SKIP_UNDER_EMULATION("qemu-user does not hand an ignored signal on to a "
                                     "program of the host that the process starts");
    const CrashSite site = siteFor(runner);

    const RunResult result = site.run({ending.name}, ending.setting);

    EXPECT_EQ(howItEnded(result), ending.status) << result.err;
    const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
    EXPECT_EQ(log.logged, standardLines(ending.messagesLogged));
    if (!ending.endingLine) {
        EXPECT_EQ(log.ending, std::vector<std::string>());
        return;
    }
    ASSERT_FALSE(log.ending.empty());
    EXPECT_EQ(log.ending[0].rfind(ending.endingLine, 0), 0u) << log.ending[0];
    // A terminating signal is one line; a crash goes on with its backtrace.
    const bool isCrash = log.ending[0].rfind("Fatal", 0) == 0;
    EXPECT_EQ(log.ending.size() > 1, isCrash) << log.ending.size() << " lines";
}

std::string caseName(const ::testing::TestParamInfo<EndOfProcess::ParamType>& info) {
    const auto& [runner, ending] = info.param;
    std::string name = std::string(runner == Runner::Ravo ? "Ravo_" : "Alone_") + ending.name;
    for (int number : ending.setting.ignored)
        name += std::string("_") + sigabbrev_np(number) + "_ignored";
    for (int number : ending.setting.sentWhenReady)
        name += std::string("_sent_") + sigabbrev_np(number);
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
