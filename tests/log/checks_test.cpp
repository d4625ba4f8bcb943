// The short statements and the checks in a test's own process: what each
// form logs and where, what a passing check evaluates, and a failing check's
// line and end.
#include "emulation.h"
#include "test_support.h"

#include <vostrel/log.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace Vostrel;

namespace {

// Drives the logging macros through a fixture that points the log at a string stream, then
// compares all that was written with an exact string, so a declined statement shows as absent
// text. SetUp sets level, stream and channels anew before each test, since that state belongs to
// the process and not to the fixture. Passing checks are measured by a global count of operand
// evaluations. Failing ones run in death-test children, whose standard error is matched against a
// pattern.
class ShortStatements : public testing::Test {
protected:
    void SetUp() override {
        vostrel_test::clearLogEnvironment();
        Log::setStream(out);
        Log::setLevel(Log::Level::Warning);
        Log::enableChannel(render);
        // Terse channels leave out the full header, whose time would differ on each run, so whole
        // strings can be compared: channel zero gives "a", render gives "[render] b".
        Log::addTerseChannel(Log::Channel());
        Log::addTerseChannel(render);
    }
    std::string take() {
        std::string text = out.str();
        // Emptied so that the next call returns only what was logged since this one.
        out.str("");
        return text;
    }

    Log::Channel render{"render"};
    std::ostringstream out;
};

TEST_F(ShortStatements, TakeTheBareLevelAndChannelZeroWhenLeftOut) {
    VOSTREL_LOG(Error) << "a";
    VOSTREL_LOG(Warning, render) << "b";
    VOSTREL_LOG(Log::Level::Warning, render) << "c";
    VOSTREL_LOG(Message) << "declined";
    VOSTREL_LOG_IF(Error, true) << "d";
    VOSTREL_LOG_IF(Error, render, false) << "declined";
    for (int i = 0; i < 3; ++i) {
        // With i from 0 to 2, every second run logs, starting at the first: e0 and e2. A limit of
        // 1 passes f0 alone, and 3600 seconds far outlast the loop, so g0 has no successor.
        VOSTREL_LOG_EVERY_N(Error, 2) << "e" << i;
        VOSTREL_LOG_FIRST_N(Warning, render, 1) << "f" << i;
        VOSTREL_LOG_EVERY_SECONDS(Error, 3600.0) << "g" << i;
    }
    EXPECT_EQ(take(), "a\n[render] b\n[render] c\nd\ne0\n[render] f0\ng0\ne2\n");
}

TEST_F(ShortStatements, ALevelInAVariableOfTheCallersNamedLikeALevelIsTheCallers) {
    const Log::Level Error = Log::Level::Verbose; // shadows the bare name
    VOSTREL_LOG(Error) << "declined: the caller's Error is Verbose";
    // Had the macro taken its own Error, the line would pass the Warning threshold and appear
    // here.
    EXPECT_EQ(take(), "");
}

TEST_F(ShortStatements, PlogAppendsTheTextOfErrnoAsTheStatementStarted) {
    errno = EACCES;
    // The expected text still says 13 although the operand sets errno to 0, so the value must be
    // saved before the operands run.
    VOSTREL_PLOG(Error) << "open " << (errno = 0, "x"); // an operand that changes errno
    errno = ENOENT;
    VOSTREL_PLOG(Warning, render) << "stat";
    errno = ENOENT;
    VOSTREL_PLOG(Verbose) << "declined";
    EXPECT_EQ(take(), "open x: Permission denied [errno 13]\n"
                      "[render] stat: No such file or directory [errno 2]\n");
}

TEST_F(ShortStatements, SetLevelAloneConsultsNothing) {
    setenv("VOSTREL_LOG_LEVEL", "verbose", 1);
    Log::setLevel(Log::Level::Error);
    EXPECT_EQ(Log::level(), Log::Level::Error);
    Log::setLevel("warning");
    EXPECT_EQ(Log::level(), Log::Level::Warning);
    // The true argument lets the environment override the level passed: Error goes in, Verbose
    // comes out. The calls above leave the variable unread.
    Log::setLevel(Log::Level::Error, true);
    EXPECT_EQ(Log::level(), Log::Level::Verbose);
}

int evaluations = 0;
// Returns its argument and counts the call, so an operand evaluated twice, or skipped, changes the
// total.
int counted(int value) {
    ++evaluations;
    return value;
}

TEST(PassingChecks, EvaluateEachOperandOnceAndNoExtra) {
    evaluations = 0;
    VOSTREL_CHECK(counted(1) == 1) << counted(0);
    VOSTREL_CHECK_EQ(counted(2), 2) << counted(0);
    VOSTREL_CHECK_NE(counted(2), 3) << counted(0);
    VOSTREL_CHECK_LT(counted(2), 3);
    VOSTREL_CHECK_LE(counted(3), 3);
    VOSTREL_CHECK_GT(counted(4), 3);
    VOSTREL_CHECK_GE(counted(3), 3);
    VOSTREL_PCHECK(counted(1)) << counted(0);
    // Eight checks with one counted operand each; a message evaluated by a passing check would
    // raise the total.
    EXPECT_EQ(evaluations, 8);
#if defined(NDEBUG)
    // With NDEBUG the operands are not evaluated, so these false conditions neither abort nor
    // count.
    VOSTREL_DCHECK(counted(0)) << counted(0);
    VOSTREL_DCHECK_EQ(counted(0), 1);
    EXPECT_EQ(evaluations, 8);
#else
    VOSTREL_DCHECK(counted(1)) << counted(0);
    VOSTREL_DCHECK_EQ(counted(1), 1);
    EXPECT_EQ(evaluations, 10);
#endif
}

// Whatever the level and the channels say, the line is written, then the
// process aborts.
using FailedChecksDeathTest = ShortStatements;

TEST_F(FailedChecksDeathTest, WriteOneErrorLineOnChannelZeroAndAbort) {
    Log::setLevel(Log::Level::Quiet);
    // A death test matches the child's standard error, so the log must leave the fixture's string
    // stream.
    Log::setStream(std::cerr);
    // SetUp made channel zero terse; the pattern below expects the full header with level and
    // time.
    Log::removeTerseChannel(Log::Channel());
    const int frames = 3;
    const std::string name = "cache";
    // An emulator may say on standard error that the program died by a signal.
    const std::string end = emulation::underEmulation() ? "\n(qemu: [^\n]*\n)?$" : "\n$";
    EXPECT_EXIT(VOSTREL_CHECK_EQ(frames, 4) << "the frame count", testing::KilledBySignal(SIGABRT),
                "^\\[Error\\]\\[[0-9/:]+\\] Check failed: frames == 4 \\(3 vs 4\\) at "
                ".*checks_test.cpp:[0-9]+: the frame count" +
                    end);
    // The line quotes the operands' source text, then their values; "cache" sorts before "d", so
    // the check fails.
    EXPECT_EXIT(VOSTREL_CHECK_GE(name, std::string("d")), testing::KilledBySignal(SIGABRT),
                "Check failed: name >= std::string\\(\"d\"\\) \\(cache vs d\\) at "
                ".*checks_test.cpp:[0-9]+" +
                    end);
    EXPECT_EXIT(VOSTREL_CHECK(frames > 5), testing::KilledBySignal(SIGABRT),
                "Check failed: frames > 5 at .*:[0-9]+" + end);
    errno = EBADF;
    EXPECT_EXIT(VOSTREL_PCHECK(frames > 5) << "close", testing::KilledBySignal(SIGABRT),
                "Check failed: frames > 5 at .*:[0-9]+: close: Bad file descriptor \\[errno 9\\]" +
                    end);
#if !defined(NDEBUG)
    // Left out with NDEBUG, where the statement would not end the child.
    EXPECT_EXIT(VOSTREL_DCHECK_LT(frames, 2), testing::KilledBySignal(SIGABRT),
                "Check failed: frames < 2 \\(3 vs 2\\)");
#endif
}

} // namespace
