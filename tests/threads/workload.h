// What the threaded tests log, shared by the fixture main libraries and the
// in-process tests, and the text that each piece must then have. Everything
// here goes through the public header only, as a main library's code does.
#ifndef VOSTREL_TESTS_THREADS_WORKLOAD_H
#define VOSTREL_TESTS_THREADS_WORKLOAD_H

#include <vostrel/log.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace threads_test {

using Vostrel::Log::Channel;
using Vostrel::Log::Level;

inline constexpr const char* Prefix = "Main";
inline constexpr const char* WorkerChannelName = "worker";

// The level Verbose, the prefix and the worker channel, set up before any
// thread logs, as a main library does.
inline Channel setUpWorkerChannel() {
    Vostrel::Log::setLevel(Level::Verbose, false);
    Vostrel::Log::setHeaderPrefix(Prefix);
    const Channel worker(WorkerChannelName);
    Vostrel::Log::enableChannel(worker);
    return worker;
}

// Runs body(t) on `count` threads that all start at the same moment.
template <class Body>
void runThreads(int count, Body body) {
    std::mutex mutex;
    std::condition_variable released;
    int waiting = count;
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (--waiting == 0)
                    released.notify_all();
                else
                    released.wait(lock, [&] { return waiting == 0; });
            }
            body(t);
        });
    for (std::thread& thread : threads)
        thread.join();
}

// ------------------------------------------------------- numbered lines ----

// Mostly buffered Message lines; every 64th a Warning, which the log file
// writes through, taking the buffered lines with it.
inline Level levelOf(int index) {
    return index % 64 == 63 ? Level::Warning : Level::Message;
}

// Every 97th line carries a tail that takes it past the line's inline buffer,
// and every 1000th one a tail that takes it past what a pipe takes in one
// piece (PIPE_BUF, 4096 bytes here), so that a write of it could be split by
// another thread's.
inline std::string tailOf(int thread, int index) {
    const std::size_t length = index % 1000 == 500 ? 6000 : index % 97 == 0 ? 700 : 0;
    if (length == 0) return std::string();
    return " " + std::string(length, static_cast<char>('a' + thread % 26));
}

// What a numbered line holds after its header.
inline std::string bodyOf(int thread, int index) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(index) + " took 16.6 ms" +
           tailOf(thread, index);
}

inline void logNumberedLine(const Channel& channel, int thread, int index) {
    VOSTREL_LOG(levelOf(index), channel) << "thread " << thread << " line " << index << " took "
                                         << 16.6 << " ms" << tailOf(thread, index);
}

inline void logNumberedLines(const Channel& channel, int thread, int lines) {
    for (int i = 0; i < lines; ++i)
        logNumberedLine(channel, thread, i);
}

// ------------------------------------------------------------ insertions ----

// "{thread,index," then the thread's letter, then "}": one insertion that says
// whose it is. Every 200th is longer than a file buffer, so that a stream that
// handed an insertion over in pieces would let other threads' bytes in.
inline std::string payloadOf(int thread, int index) {
    const std::size_t letters = index % 200 == 199 ? 40000 : 30;
    return "{" + std::to_string(thread) + "," + std::to_string(index) + "," +
           std::string(letters, static_cast<char>('a' + thread % 26)) + "}";
}

// A header, then the message as separate insertions on Log::stream().
inline void writeInsertionLines(const Channel& channel, int thread, int lines) {
    for (int i = 0; i < lines; ++i) {
        const Vostrel::Log::Header header(Level::Message, channel);
        if (header.enabled)
            Vostrel::Log::stream()
                << "t" << thread << ":" << i << ' ' << payloadOf(thread, i) << '\n';
    }
}

} // namespace threads_test

#endif
