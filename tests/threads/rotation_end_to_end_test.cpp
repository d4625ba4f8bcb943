// The log file's size cap under the real ravo, with a real main library
// whose sixteen threads log across many rotations: a terminating signal, a
// crash or a fork in the middle of them, and VOSTREL_LOG_STDERR_LEVEL's copy
// of the lines to standard error.
#include "emulation.h"
#include "line_check.h"
#include "rotated_files.h"

#include "harness.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ravo_test;
using threads_test::contentOf;
using threads_test::holdsNumberedLines;
using threads_test::holdsNumberedPrefixes;
using threads_test::rotatedFiles;
using threads_test::rotatedLogText;
using threads_test::splitLines;

namespace {

constexpr int Threads = 16;

class RotationUnderRavo : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home);
        installRavo(app);
        installMainLibrary(FIXTURE_ROTATION, app);
    }
    // `mode` on sixteen threads with a cap of `limit` that keeps every file.
    RunResult runFixture(const std::string& mode, int lines, const std::string& limit,
                         const std::vector<std::string>& moreEnvironment = {}) const {
        RunOptions o;
        o.executable = app / "ravo";
        o.argv = {o.executable.string(), mode, std::to_string(Threads), std::to_string(lines),
                  log.string()};
        o.env = baseEnvironment(home);
        o.env.push_back("VOSTREL_LOG_FILE_LIMIT=" + limit);
        o.env.push_back("VOSTREL_LOG_FILE_KEEP=1000");
        o.env.insert(o.env.end(), moreEnvironment.begin(), moreEnvironment.end());
        return run(o);
    }

    void expectEndInTheCurrentFile(const char* mode, int signal, const char* named);

    TempDir dir;
    const fs::path app = dir.path() / "app";
    const fs::path home = dir.path() / "home";
    const fs::path log = dir.path() / "vostrel.log";
};

bool isWorkerLine(std::string_view line) {
    return line.substr(0, 13) == "[Main/worker ";
}

} // namespace

// The handler's lines (the pending ones, then those that say how the process
// ends) go to the current file; no line is cut, doubled or missing from its
// thread's run. (A line whose append was under way when the handler began
// may land among the handler's lines: each of those writes what is pending.)
void RotationUnderRavo::expectEndInTheCurrentFile(const char* mode, int signal, const char* named) {
    SCOPED_TRACE(mode);
    for (const fs::path& file : rotatedFiles(log))
        fs::remove(file);
    const RunResult result = runFixture(mode, 1000000, "16K");
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, signal) << result.err;
    ASSERT_GE(rotatedFiles(log).size(), 4u);

    const std::string text = rotatedLogText(log);
    std::string workerLines;
    std::vector<std::string_view> ending;
    for (std::string_view line : splitLines(text)) {
        if (isWorkerLine(line))
            workerLines.append(line.data(), line.size()).push_back('\n');
        else
            ending.push_back(line);
    }
    std::vector<int> counts;
    EXPECT_TRUE(holdsNumberedPrefixes(workerLines, Threads, counts));
    ASSERT_FALSE(ending.empty());
    for (std::string_view line : ending)
        EXPECT_EQ(line.substr(0, 12), "[Main Error]") << line;
    EXPECT_NE(ending.front().find(named), std::string::npos) << ending.front();
    const std::string current = contentOf(log);
    for (std::string_view line : ending)
        EXPECT_NE(current.find(line), std::string::npos) << "not in the current file: " << line;
}

// SIGTERM raised on a thread that does not log, and sent to the process,
// where any thread, one in the middle of a rotation too, may take it.
TEST_F(RotationUnderRavo, ATerminatingSignalWhileThreadsRotateLeavesEveryLineOnce) {
    for (const char* mode : {"term", "kill"})
        expectEndInTheCurrentFile(mode, SIGTERM, "Terminating signal SIGTERM (15)");
}

// A fault (which the sanitizers' own handlers would take over).
TEST_F(RotationUnderRavo, ACrashWhileThreadsRotateLeavesEveryLineOnce) {
    expectEndInTheCurrentFile("segv", SIGSEGV, "Fatal signal SIGSEGV (11)");
}

// The child of a fork in the middle of the rotations writes to the file it
// had, renamed or not, and then to the current one: every line of both
// processes is there once.
TEST_F(RotationUnderRavo, AForkWhileThreadsRotateLosesAndDoublesNoLineOfEitherProcess) {
    VOSTREL_SKIP_UNDER_EMULATION("qemu-user aborts a fork child of a threaded process when the "
                                 "child starts a thread");
    constexpr int Lines = 1500;
    const RunResult result = runFixture("fork", Lines, "64K");
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_GE(rotatedFiles(log).size(), 10u);
    EXPECT_TRUE(holdsNumberedLines(rotatedLogText(log), Threads + 1, Lines));
}

// With the output a log file, the lines at VOSTREL_LOG_STDERR_LEVEL or more
// severe are on standard error too, whole and in their thread's order;
// with the output standard error, nothing is written twice.
TEST_F(RotationUnderRavo, TheStandardErrorLevelCopiesTheSevereLinesWhole) {
    constexpr int Lines = 1000;
    // The workload's every 64th line is a Warning, the others Messages.
    const std::string warningsOnly = [&] {
        std::string text;
        const RunResult all = runFixture("lines", Lines, "0", {"VOSTREL_LOG_STDERR_LEVEL=all"});
        for (std::string_view line : splitLines(all.err))
            if (line.find(" Warning]") != std::string_view::npos)
                text.append(line.data(), line.size()).push_back('\n');
        EXPECT_TRUE(holdsNumberedLines(all.err, Threads, Lines));
        EXPECT_TRUE(holdsNumberedLines(rotatedLogText(log), Threads, Lines));
        return text;
    }();
    EXPECT_EQ(std::count(warningsOnly.begin(), warningsOnly.end(), '\n'), Threads * (Lines / 64));
    struct Case {
        std::vector<std::string> environment;
        bool warnings;
    };
    const Case cases[] = {
        {{}, false},
        {{"VOSTREL_LOG_STDERR_LEVEL=Error"}, false},
        {{"VOSTREL_LOG_STDERR_LEVEL=warning"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.empty() ? "unset" : c.environment[0]);
        for (const fs::path& file : rotatedFiles(log))
            fs::remove(file);
        const RunResult result = runFixture("lines", Lines, "64K", c.environment);
        ASSERT_TRUE(result.exited) << result.err;
        EXPECT_TRUE(holdsNumberedLines(rotatedLogText(log), Threads, Lines));
        if (!c.warnings) {
            EXPECT_EQ(result.err, "");
            continue;
        }
        // Lines of a thread in its order; the threads' merged as they came.
        std::vector<std::string> copied, expected;
        for (std::string_view line : splitLines(result.err))
            copied.emplace_back(line);
        for (std::string_view line : splitLines(warningsOnly))
            expected.emplace_back(line.substr(line.find("] thread ")));
        ASSERT_EQ(copied.size(), expected.size());
        for (std::string& line : copied) {
            ASSERT_NE(line.find(" Warning]"), std::string::npos) << line;
            line = line.substr(line.find("] thread "));
        }
        std::sort(copied.begin(), copied.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(copied, expected);
    }
}

TEST_F(RotationUnderRavo, WithTheOutputOnStandardErrorNoLineIsCopiedTwice) {
    RunOptions o;
    o.executable = app / "ravo";
    o.argv = {o.executable.string(), "lines", std::to_string(Threads), "200", "-"};
    o.env = baseEnvironment(home);
    o.env.push_back("VOSTREL_LOG_STDERR_LEVEL=all");
    const RunResult result = run(o);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_TRUE(holdsNumberedLines(result.err, Threads, 200));
}

TEST_F(RotationUnderRavo, AStandardErrorLevelThatNamesNoLevelIsSaid) {
    const RunResult result = runFixture("lines", 10, "0", {"VOSTREL_LOG_STDERR_LEVEL=warn"});
    ASSERT_TRUE(result.exited) << result.err;
    const std::vector<std::string_view> said = splitLines(result.err);
    ASSERT_EQ(said.size(), 1u) << result.err;
    EXPECT_NE(said[0].find("VOSTREL_LOG_STDERR_LEVEL='warn'"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("quiet, error, warning, message, verbose or all"), std::string::npos)
        << said[0];
    EXPECT_TRUE(holdsNumberedLines(rotatedLogText(log), Threads, 10));
}
