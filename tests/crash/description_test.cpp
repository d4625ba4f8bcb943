// What a crash tells about itself, under ravo and in a program that carries
// the facility itself: the signal, how it came, the address and the thread,
// then the faulting thread's backtrace with the functions and modules named,
// in the log file and on standard error alike.
#include "crash_site.h"
#include "logged_lines.h"
#include "portable_platform.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>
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

// Moves `text` past `prefix` when it starts with it.
bool take(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Moves `text` past "0x" and at least one (exactly `digits`, when given)
// lowercase hexadecimal digit.
bool takeHex(std::string_view& text, std::size_t digits = 0) {
    if (!take(text, "0x")) return false;
    std::size_t count = 0;
    while (count < text.size() && std::strchr("0123456789abcdef", text[count]) && text[count])
        ++count;
    if (count == 0 || (digits != 0 && count != digits)) return false;
    text.remove_prefix(count);
    return true;
}

// A frame line: "#<index> 0x<16 digits> <function>+0x<offset> (<path>+0x<offset>)".
struct Frame {
    std::string function;
    std::string path;
};
std::optional<Frame> frameAt(const std::string& line, int index) {
    std::string_view rest = line;
    if (!take(rest, "#" + std::to_string(index) + " ") || !takeHex(rest, 16) || !take(rest, " "))
        return std::nullopt;
    const std::size_t plus = rest.find("+0x");
    const std::size_t open = rest.find(" (");
    if (plus == std::string_view::npos || open == std::string_view::npos || plus > open)
        return std::nullopt;
    Frame frame{std::string(rest.substr(0, plus)), ""};
    rest.remove_prefix(plus + 1);
    if (!takeHex(rest) || !take(rest, " (")) return std::nullopt;
    const std::size_t pathEnd = rest.rfind("+0x");
    if (pathEnd == std::string_view::npos || rest.empty() || rest.back() != ')')
        return std::nullopt;
    frame.path = std::string(rest.substr(0, pathEnd));
    rest.remove_prefix(pathEnd + 1);
    if (!takeHex(rest) || rest != ")") return std::nullopt;
    return frame;
}

// The frame at `index` names `function` (or a function whose name holds it,
// when `exact` is false) in a module whose file is `module` (any, when empty).
testing::AssertionResult isFrame(const std::string& line, int index, const std::string& function,
                                 bool exact, const std::string& module) {
    const std::optional<Frame> frame = frameAt(line, index);
    if (!frame) return testing::AssertionFailure() << "not frame #" << index << ": " << line;
    const bool named =
        exact ? frame->function == function
              : frame->function.find(function) != std::string::npos && !frame->function.empty();
    const std::string tail = "/" + module;
    const bool inModule = frame->path.front() == '/' &&
                          (module.empty() || (frame->path.size() > tail.size() &&
                                              frame->path.compare(frame->path.size() - tail.size(),
                                                                  tail.size(), tail) == 0));
    if (named && inModule) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "frame #" << index << " is " << line;
}

// "on thread <number>", a number that is not 0.
bool endsWithThread(std::string_view text) {
    if (!take(text, "on thread ") || text.empty() || text[0] == '0') return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

class Crash : public ::testing::TestWithParam<Program> {};

TEST_P(Crash, OfANullWriteNamesTheSignalTheAddressTheThreadAndTheFunction) {
    const CrashSite site = siteFor(GetParam());

    const RunResult result = site.run({"null-write"});

    ASSERT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
    const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
    EXPECT_EQ(log.logged, standardLines());
    ASSERT_GE(log.ending.size(), 3u);
    std::string_view signalLine = log.ending[0];
    EXPECT_TRUE(
        take(signalLine, "Fatal signal SIGSEGV (11), address not mapped, fault address 0x0, ") &&
        endsWithThread(signalLine))
        << log.ending[0];
    if (portable_platform::Built) {
        // The portable unit knows no module of an address: a frame is its address.
        EXPECT_NE(log.ending[1].find(" (?)"), std::string::npos) << log.ending[1];
    } else {
        EXPECT_TRUE(
            isFrame(log.ending[1], 0, "crash_fixture_write_through_null", true, GetParam().module));
        // Its callers follow, each named where the module's symbols name it.
        EXPECT_TRUE(isFrame(log.ending[2], 1, "", false, GetParam().module));
    }
    // The faulting thread's frames, numbered, until the next thread's or the
    // modules' lines.
    for (std::size_t i = 1; i < log.ending.size() && log.ending[i][0] == '#'; ++i)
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
    // The portable unit knows no module of an address, and so no function.
    if (!portable_platform::Built) {
        EXPECT_TRUE(isFrame(log.ending[1], 0, "recurseWithoutEnd", false, ""));
    }
    // The worker's own id, which is not the process's: the kernel's, which
    // the portable platform unit does not give (it numbers threads itself).
    if (portable_platform::Built) return;
    const std::string worker = result.out.substr(0, result.out.find('\n'));
    ASSERT_EQ(worker.rfind("thread ", 0), 0u) << result.out;
    const std::string named = ", on " + worker;
    EXPECT_TRUE(log.ending[0].size() > named.size() &&
                log.ending[0].compare(log.ending[0].size() - named.size(), named.size(), named) ==
                    0)
        << log.ending[0];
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
                                                              "worker-header-stack-overflow",
                                                              "worker-stream-stack-overflow")),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "_" +
                                                std::get<1>(info.param);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

} // namespace
