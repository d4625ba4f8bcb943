// The threaded cases in the test's own process, small enough for
// ThreadSanitizer: lines from many threads to each kind of output, headers
// with stream insertions, and a fork while other threads log.
#include "emulation.h"
#include "line_check.h"
#include "standard_error_file.h"
#include "workload.h"

#include "harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace threads_test;
using ravo_test::readFile;
using ravo_test::TempDir;
namespace Log = Vostrel::Log;

namespace {

constexpr int Threads = 8;
// Per thread, so each kind of output receives 8 * 1500 = 12000 lines.
constexpr int Lines = 1500;

enum class Output { LogFile, CallerStream, StandardError };

const char* nameOf(Output output) {
    switch (output) {
    case Output::LogFile:
        return "LogFile";
    case Output::CallerStream:
        return "CallerStream";
    case Output::StandardError:
        return "StandardError";
    }
    // Reached only by a value outside the enumeration; with no default in the switch, compilers
    // can warn about an enumerator left out.
    return "?";
}

void PrintTo(Output output, std::ostream* out) {
    *out << nameOf(output);
}

class ConcurrentLines : public ::testing::TestWithParam<Output> {};

TEST_P(ConcurrentLines, AreWholeAndInOrder) {
    TempDir dir;
    const std::string path = (dir.path() / "out.log").string();
    std::ostringstream callerStream;
    {
        // Lives in the inner block so that the redirect is gone before the file is read and before
        // the expectation below can report anything.
        std::unique_ptr<StandardErrorInFile> redirect;
        switch (GetParam()) {
        case Output::LogFile:
            Log::setLogFile(path);
            break;
        case Output::CallerStream:
            Log::setStream(callerStream);
            break;
        case Output::StandardError:
            redirect = std::make_unique<StandardErrorInFile>(path);
            Log::setStream(std::cerr);
            break;
        }
        const Log::Channel worker = setUpWorkerChannel();
        runThreads(Threads, [&](int thread) { logNumberedLines(worker, thread, Lines); });
        // Lines may still be pending in the process, and the file is read right after this block.
        Log::flush();
    }
    const std::string text =
        GetParam() == Output::CallerStream ? callerStream.str() : readFile(path);
    EXPECT_TRUE(holdsNumberedLines(text, Threads, Lines));
}

INSTANTIATE_TEST_SUITE_P(Outputs, ConcurrentLines,
                         ::testing::Values(Output::LogFile, Output::CallerStream,
                                           Output::StandardError),
                         [](const ::testing::TestParamInfo<Output>& info) {
                             return nameOf(info.param);
                         });

TEST(ConcurrentInsertions, HeadersAndStreamInsertionsToTheLogFileLoseNoByte) {
    TempDir dir;
    const std::string path = (dir.path() / "out.log").string();
    Log::setLogFile(path);
    const Log::Channel worker = setUpWorkerChannel();
    runThreads(Threads, [&](int thread) { writeInsertionLines(worker, thread, 400); });
    Log::flush();
    EXPECT_TRUE(holdsInsertionLines(readFile(path), Threads, 400));
}

// Threads that log in turns, each turn's line logged well after the line of
// the turn before ended: on the log file the lines come in the order of the
// turns, though each waits in its own thread's ring until the writer merges
// them. The pause keeps every two turns microseconds apart, the finest the
// merge orders lines of different threads by.
TEST(ConcurrentLines, LoggedInTurnsComeInTheOrderOfTheTurns) {
    TempDir dir;
    const std::string path = (dir.path() / "out.log").string();
    Log::setLogFile(path);
    const Log::Channel worker = setUpWorkerChannel();
    constexpr int Turns = 2000, Takers = 4;
    std::atomic<int> turn{0};
    runThreads(Takers, [&](int thread) {
        for (int mine = thread; mine < Turns; mine += Takers) {
            while (turn.load() != mine)
                std::this_thread::yield();
            VOSTREL_LOG(Log::Level::Message, worker) << "turn " << mine;
            const auto logged = std::chrono::system_clock::now();
            while (std::chrono::system_clock::now() - logged < std::chrono::microseconds(50)) {
            }
            turn.store(mine + 1);
        }
    });
    Log::flush();
    const std::string text = readFile(path);
    std::vector<std::string> turns, expected;
    for (std::string_view line : splitLines(text))
        if (const std::size_t at = line.find("] turn "); at != std::string_view::npos)
            turns.emplace_back(line.substr(at + 2));
    for (int i = 0; i < Turns; ++i)
        expected.push_back("turn " + std::to_string(i));
    const auto differ = std::mismatch(turns.begin(), turns.end(), expected.begin(), expected.end());
    EXPECT_EQ(turns, expected) << "from the " << differ.first - turns.begin() << "th line on: "
                               << testing::PrintToString(std::vector<std::string>(
                                      differ.first, std::min(differ.first + 8, turns.end())));
}

// ----------------------------------------------------------------- fork ----

// Waits for `child` for at most `limit`; a child still running then is
// killed, so that a deadlock fails the test instead of hanging it.
testing::AssertionResult exitsCleanlyWithin(pid_t child, std::chrono::seconds limit) {
    // The steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs, so the loop polls about once a
    // millisecond.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            // Blocks until the killed child is reaped, so that no zombie is left behind.
            waitpid(child, &status, 0);
            return testing::AssertionFailure()
                   << "the child was still running after " << limit.count() << " s: killed";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A child ended by a signal fails WIFEXITED and so counts as a failure, like a nonzero exit
    // code.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the child ended with wait status " << status;
}

// The lines of `text` whose header begins with `head`, each with its '\n'.
std::string linesStartingWith(const std::string& text, const std::string& head) {
    std::string selected;
    // For a line shorter than `head`, substr gives the whole line, which then compares unequal.
    for (std::string_view line : splitLines(text))
        if (line.substr(0, head.size()) == head) (selected += line) += '\n';
    return selected;
}

TEST(Fork, TheChildLogsAtOnceAndPendingLinesReachTheFileOnce) {
    VOSTREL_SKIP_UNDER_EMULATION(
        "qemu-user aborts a fork child of a threaded process when the child starts a thread");
    TempDir dir;
    const std::string path = (dir.path() / "out.log").string();
    Log::setLogFile(path);
    const Log::Channel worker = setUpWorkerChannel();
    const Log::Channel forks("fork");
    Log::enableChannel(forks);

    const int workers = 4, workerLines = 4000;
    std::atomic<int> logging{workers};
    std::atomic<bool> forking{true};
    // No thread ends while this one forks: a child would find it ended and
    // never joined, which ThreadSanitizer reports as a leak.
    std::thread background([&] {
        runThreads(workers, [&](int thread) {
            logNumberedLines(worker, thread, workerLines);
            --logging;
            while (forking)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    int forked = 0;
    while (forked < 10 || (logging > 0 && forked < 200)) {
        const int k = forked++;
        // A buffered line, pending in this process when it forks.
        VOSTREL_LOG(Log::Level::Message, forks) << "parent " << k;
        const pid_t child = fork();
        if (child == 0) {
            VOSTREL_LOG(Log::Level::Message, forks) << "child " << k;
            Log::flush();
            _exit(0);
        }
        const testing::AssertionResult ended =
            child > 0 ? exitsCleanlyWithin(child, std::chrono::seconds(20))
                      : testing::AssertionFailure() << "fork failed";
        if (!ended) {
            ADD_FAILURE() << "fork " << k << ": " << ended.message();
            break;
        }
    }
    forking = false;
    background.join();
    Log::flush();

    const std::string text = readFile(path);
    EXPECT_TRUE(holdsNumberedLines(linesStartingWith(text, "[Main/worker "), workers, workerLines));
    const std::string forkHead = "[Main/fork Message]";
    const std::string forkLines = linesStartingWith(text, forkHead);
    std::map<std::string, int> seen;
    for (std::string_view line : splitLines(forkLines))
        ++seen[std::string(line.substr(std::min(line.size(), forkHead.size() + TimeBracketSize)))];
    std::map<std::string, int> expected;
    for (int k = 0; k < forked; ++k) {
        expected["parent " + std::to_string(k)] = 1;
        expected["child " + std::to_string(k)] = 1;
    }
    EXPECT_EQ(seen, expected);
}

} // namespace
