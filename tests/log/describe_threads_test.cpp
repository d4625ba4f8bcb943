// Log::describeThreads in a program that links the facility and installed
// no crash handlers: the first call prepares the handler that answers, the
// other threads are described on the caller's stream, and the program goes
// on and logs. Under the sanitizers too, whose runtimes take signals first.
#include "portable_platform.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Vostrel;

namespace {

std::mutex Lock;
std::condition_variable Released;
bool Release = false;
std::atomic<int> Waiting{0};

__attribute__((noinline)) void describe_threads_test_wait() {
    std::unique_lock<std::mutex> locked(Lock);
    Waiting.fetch_add(1);
    Released.wait(locked, [] { return Release; });
}

TEST(DescribeThreads, DescribesTheOtherThreadsAndTheProgramLogsOn) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "POSIX lists no process's threads: a crash describes the calling thread alone");
    std::ostringstream out;
    Log::setStream(out);
    Log::setLevel(Log::Level::Error, false);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([i] {
            pthread_setname_np(pthread_self(), ("waiter-" + std::to_string(i)).c_str());
            describe_threads_test_wait();
        });
    while (Waiting.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Log::describeThreads();
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "after";

    {
        const std::lock_guard<std::mutex> locked(Lock);
        Release = true;
    }
    Released.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    const std::string text = out.str();
    EXPECT_NE(text.find("] Threads described on request, from thread "), std::string::npos) << text;
    // "] Thread <digits> "<name>"\n", answering.
    const auto describesAnswering = [&](const std::string& name) {
        const std::string head = "] Thread ", tail = " \"" + name + "\"\n";
        for (std::size_t at = text.find(head); at != std::string::npos;
             at = text.find(head, at + 1)) {
            std::size_t end = at + head.size();
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            if (end > at + head.size() && text.compare(end, tail.size(), tail) == 0) return true;
        }
        return false;
    };
    for (const char* name : {"waiter-0", "waiter-1"})
        EXPECT_TRUE(describesAnswering(name)) << name << " in\n" << text;
    EXPECT_NE(text.find("describe_threads_test_wait()"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 6), "after\n") << text;
}

} // namespace
