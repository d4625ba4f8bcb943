// Memory refused while threads log to the log file: with a little room left
// under RLIMIT_AS, a thread's ring cannot grow, and a line longer than its
// small ring has nowhere to wait. Every line is still written, whole, in its
// thread's order, and no thread spins waiting for memory that never comes.
// Each of those cases runs in a child process of its own, whose limit the
// test's process does not share. An insertion on Log::stream() that memory
// refuses is dropped whole and said on standard error, and the stream goes
// on.
#include "failing_allocator.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Log = Vostrel::Log;
namespace fs = std::filesystem;

constexpr int Threads = 4, Lines = 3000;

// Every 50th line is longer than a thread's first, small ring holds.
std::string bodyOf(int thread, int line) {
    std::string body = "thread " + std::to_string(thread) + " line " + std::to_string(line);
    if (line % 50 == 25) body += " " + std::string(2000, static_cast<char>('a' + thread));
    return body;
}

// The address space the process has mapped now, in bytes.
rlim_t mappedNow() {
    std::ifstream status("/proc/self/status");
    std::string field;
    rlim_t kilobytes = 0;
    while (status >> field)
        if (field == "VmSize:") {
            status >> kilobytes;
            break;
        }
    return kilobytes * 1024;
}

// The child's work: the threads log a short line each, which gives each a
// small ring, with room left in their heaps for the long lines' text; then
// the limit leaves `spare` bytes of address space, and they log the rest.
[[noreturn]] void logWithSpare(const std::string& path, rlim_t spare) {
    alarm(20); // a thread that spins ends the child, in far less than the test's time
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(path);
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    bool limited = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            {
                const std::string heapRoom(64 * 1024, ' ');
                VOSTREL_LOG(Log::Level::Message, Log::Channel()) << bodyOf(t, 0);
            }
            {
                std::unique_lock<std::mutex> held(lock);
                ++ready;
                changed.notify_all();
                changed.wait(held, [&] { return limited; });
            }
            for (int i = 1; i < Lines; ++i)
                VOSTREL_LOG(Log::Level::Message, Log::Channel()) << bodyOf(t, i);
        });
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return ready == Threads; });
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = mappedNow() + spare;
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        limited = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads)
        thread.join();
    Log::flush();
    std::_Exit(0);
}

// Each thread's lines once each, whole and in order.
testing::AssertionResult holdsEveryLine(const std::string& text) {
    std::vector<int> next(Threads, 0);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t body = line.find("] thread ");
        int thread = -1, index = -1;
        if (body == std::string::npos ||
            std::sscanf(line.c_str() + body + 2, "thread %d line %d", &thread, &index) != 2 ||
            thread < 0 || thread >= Threads)
            return testing::AssertionFailure() << "not a line: " << line.substr(0, 120);
        int& due = next[static_cast<std::size_t>(thread)];
        if (index != due || line.substr(body + 2) != bodyOf(thread, index))
            return testing::AssertionFailure() << "thread " << thread << " line " << index
                                               << " where " << due << " was due, or cut";
        ++due;
    }
    for (int t = 0; t < Threads; ++t)
        if (next[static_cast<std::size_t>(t)] != Lines)
            return testing::AssertionFailure()
                   << "thread " << t << " ends at line " << next[static_cast<std::size_t>(t)];
    return testing::AssertionSuccess();
}

class MemoryRefused : public ::testing::TestWithParam<rlim_t> {};

TEST_P(MemoryRefused, EveryLineIsWrittenAndNoThreadSpins) {
    const fs::path dir = fs::temp_directory_path() / ("vostrel-memory-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "refused.log").string();
    EXPECT_EXIT(logWithSpare(path, GetParam()), testing::ExitedWithCode(0), "");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(holdsEveryLine(text.str()));
    fs::remove_all(dir);
}

// From no room for a slab of small rings up to room for a large ring but
// not for the largest.
INSTANTIATE_TEST_SUITE_P(Spare, MemoryRefused,
                         ::testing::Values(16 * 1024, 64 * 1024, 128 * 1024, 256 * 1024),
                         [](const auto& info) {
                             return std::to_string(info.param / 1024) + "KiB";
                         });

TEST(MemoryRefusedToAnInsertion, DropsItWholeAndTheStreamGoesOn) {
    const fs::path dir =
        fs::temp_directory_path() / ("vostrel-insertion-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "insertion.log").string();
    Log::setLogFile(path);
    const std::string errors = (dir / "stderr").string();
    std::ostream& out = Log::stream();
    out << "before\n";
    const std::string longer(200, 'x'); // more than the stream's buffer had room for
    const int saved = dup(STDERR_FILENO);
    const int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(errorFile, STDERR_FILENO);
    FailingAllocator::arm(1);
    out << longer;
    FailingAllocator::disarm();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(errorFile);
    out << "after\n";
    EXPECT_TRUE(out.good());
    Log::flush();
    std::ifstream said(errors);
    std::string note;
    std::getline(said, note);
    EXPECT_EQ(note.rfind("Vostrel::Log Error 1 line dropped: no memory for them", 0), 0u) << note;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "before\nafter\n");
    fs::remove_all(dir);
}

} // namespace
