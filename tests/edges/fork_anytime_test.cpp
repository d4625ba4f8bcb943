// fork() at any moment of a process whose threads use the facility: one
// changes the output back and forth (its first line opening the file the
// environment names), one registers channel names, and the main thread
// forks again and again. Every child can use the facility at once: it opens
// a log file of its own, registers a name, logs and flushes, and ends.
#include "emulation.h"
#include "ravo_site.h"

#include "services/test_hooks.h"

#include <vostrel/log.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

using namespace edges_test;
namespace Log = Vostrel::Log;

namespace {

constexpr int Forks = 100;

// An output of the caller's that takes everything.
class Discarding : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char_type*, std::streamsize size) override { return size; }
};
// Never destroyed while the writer thread may still write to it.
Discarding Discarded;
std::ostream CallersStream(&Discarded);

std::string childLog(const path& dir, int child) {
    return (dir / ("child" + std::to_string(child) + ".log")).string();
}

std::string childName(int child) {
    return "child " + std::to_string(child);
}

[[noreturn]] void logAsAForkChild(const path& dir, int child) {
    Log::setLogFile(childLog(dir, child));
    const Log::Channel mine(childName(child));
    Log::enableChannel(mine);
    VOSTREL_LOG(Log::Level::Error, mine) << childName(child);
    Log::flush();
    _exit(0);
}

// Empty when the child ended at once and its line is in its file.
std::string faultsOfChild(const path& dir, int child, pid_t pid) {
    const std::optional<int> status = statusWithin(pid, std::chrono::seconds(30));
    const std::string line = ravo_test::readFile(childLog(dir, child));
    if (!status) return childName(child) + " hung";
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return childName(child) + " ended with status " + std::to_string(*status);
    if (line.rfind("[" + childName(child) + " Error][", 0) != 0 ||
        line.find("] " + childName(child) + "\n") == std::string::npos)
        return childName(child) + " wrote " + line;
    return "";
}

// Empty when every child ended at once and its line is in its file.
std::string forkWhileOthersWork(const path& dir) {
    setenv("VOSTREL_LOG_FILE", (dir / "first.log").c_str(), 1);
    Log::setLevel(Log::Level::Message, false);
    std::atomic<bool> working{true};
    std::thread changer([&] {
        for (int round = 0; working; ++round) {
            VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "round " << round;
            if (round % 2 == 0)
                Log::setStream(CallersStream);
            else
                Log::setLogFile((dir / "parent.log").string());
        }
    });
    std::thread registrar([&] {
        for (int i = 0; working; ++i)
            Log::Channel("name " + std::to_string(i % 5000));
    });
    std::string faults;
    for (int child = 0; child < Forks && faults.empty(); ++child) {
        const pid_t pid = fork();
        if (pid == 0) logAsAForkChild(dir, child);
        if (pid < 0) {
            faults = "fork failed";
            break;
        }
        faults = faultsOfChild(dir, child, pid);
    }
    working = false;
    changer.join();
    registrar.join();
    return faults;
}

TEST(ForkAtAnyMoment, EveryChildUsesTheFacilityAtOnceAndEnds) {
    VOSTREL_SKIP_UNDER_EMULATION("qemu-user aborts a fork child of a threaded process when the "
                                 "child starts a thread");
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Seen in a hung child under ThreadSanitizer: its allocator's lock, taken
    // by the registrar at the fork, held for ever in the child's first new.
    // AddressSanitizer's child hung once the same way in a loaded run.
    GTEST_SKIP() << "the sanitizer's own allocator is not safe across a fork of a threaded "
                    "process";
#endif
    for (int scenario = 0; scenario < 5 && !HasFailure(); ++scenario) {
        const ravo_test::TempDir dir;
        EXPECT_EXIT(
            {
                const std::string faults = forkWhileOthersWork(dir.path());
                std::fprintf(stderr, "%s\n", faults.c_str());
                std::_Exit(faults.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "scenario " << scenario;
    }
}

// The parent's writer is held in its drain, the write lock its own, when the
// main thread forks: the child's lines are written under a lock of its own.
namespace hooks = Vostrel::Log::detail::test_hooks;
pid_t Parent = 0;
std::atomic<bool> DrainHeld{false};
std::atomic<bool> Forked{false};

void holdTheParentsDrain() {
    if (getpid() != Parent || DrainHeld.exchange(true)) return;
    eventually([] { return Forked.load(); });
}

std::string forkWhileADrainHoldsTheWriteLock(const path& dir) {
    Parent = getpid();
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile((dir / "parent.log").string());
    hooks::BeforeDrainTake.store(holdTheParentsDrain);
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "held in the writer's drain";
    if (!eventually([] { return DrainHeld.load(); })) return "the writer never drained";
    const pid_t pid = fork();
    if (pid == 0) logAsAForkChild(dir, 0);
    const std::string faults = pid < 0 ? "fork failed" : faultsOfChild(dir, 0, pid);
    Forked = true;
    return faults;
}

TEST(ForkAtAnyMoment, WhileADrainHoldsTheWriteLockTheChildLogs) {
    const ravo_test::TempDir dir;
    EXPECT_EQ(forkWhileADrainHoldsTheWriteLock(dir.path()), "");
}

// Two threads fork at once, again and again, while a third logs: each fork
// gives back every lock it took, so that the parent logs on and each child
// ends at once.
std::string forkFromTwoThreadsAtOnce() {
    Log::setStream(CallersStream);
    std::atomic<bool> logging{true};
    std::thread logger([&] {
        for (int i = 0; logging; ++i)
            VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "line " << i;
    });
    std::atomic<int> hung{0};
    const auto forkTimes = [&] {
        for (int i = 0; i < 50; ++i) {
            const pid_t pid = fork();
            if (pid == 0) _exit(0);
            if (pid < 0 || !statusWithin(pid, std::chrono::seconds(30))) ++hung;
        }
    };
    std::thread first(forkTimes), second(forkTimes);
    first.join();
    second.join();
    logging = false;
    logger.join();
    return hung == 0 ? "" : std::to_string(hung.load()) + " children hung or failed";
}

TEST(ForkAtAnyMoment, FromTwoThreadsAtOnceGivesBackEveryLock) {
    EXPECT_EXIT(
        {
            const std::string faults = forkFromTwoThreadsAtOnce();
            std::fprintf(stderr, "%s\n", faults.c_str());
            std::_Exit(faults.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
