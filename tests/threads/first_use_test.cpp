// The level's first use by many threads at once, in a main library's
// initialiser under the real ravo: with VOSTREL_LOG_LEVEL=verbose, no thread
// may act on the default level that the first use decides before the
// environment is read. Each round is a fresh process, so that the level
// starts Unset every time.
#include "harness.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

using namespace ravo_test;

namespace {

constexpr int Threads = 8;
constexpr int Rounds = 40;

// The thread numbers of the lines "... first use by thread <n>" in `text`.
std::multiset<int> threadsThatLogged(const std::string& text) {
    std::multiset<int> threads;
    std::istringstream lines(text);
    const std::string marker = "first use by thread ";
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type at = line.find(marker);
        if (at != std::string::npos) threads.insert(std::stoi(line.substr(at + marker.size())));
    }
    return threads;
}

TEST(FirstUseOfTheLevel, ByThreadsAtOnceKeepsEveryVerboseLine) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    installRavo(app);
    installMainLibrary(FIXTURE_FIRST_USE, app);
    RunOptions o;
    o.executable = app / "ravo";
    o.env = baseEnvironment(dir.path());
    o.env.push_back("VOSTREL_LOG_LEVEL=verbose");
    o.env.push_back("RAVO_FIXTURE_THREADS=" + std::to_string(Threads));

    std::multiset<int> everyThread;
    for (int t = 0; t < Threads; ++t)
        everyThread.insert(t);
    for (int round = 0; round < Rounds; ++round) {
        const RunResult r = run(o);
        ASSERT_EQ(r.setupError, "");
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(threadsThatLogged(r.err), everyThread) << "round " << round << ":\n" << r.err;
    }
}

} // namespace
