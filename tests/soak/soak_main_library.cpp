// The soak's main library. Its workers log numbered lines of every length
// while one thread moves the output between two log files and standard error
// (a file after a file, the same file again, standard error, flushes), and
// workers fork now and then: each child logs lines of its own and _exits.
// The run ends as its first argument says: the entry returns once every
// worker logged its lines, a worker faults (SIGSEGV) or aborts (SIGABRT), or
// it waits for the runner's SIGTERM or SIGKILL. Progress goes to the record
// that the runner maps (soak_record.h).
//
//   ravo <return|segv|abort|term|kill> <threads> <lines> <seed> <directory>
#include "faults.h"
#include "soak_lines.h"
#include "soak_record.h"

#include <vostrel/log.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Log = Vostrel::Log;
using namespace soak;

namespace {

constexpr int ForksPerRun = 6;

struct Run {
    Ending ending = Ending::Return;
    int threads = 0;
    int lines = 0;
    unsigned seed = 0;
    std::string directory;
    Record* record = nullptr;
    Log::Channel channel;
    // Where each worker forks, and which worker ends the run at which line.
    std::vector<std::vector<int>> forksAt;
    int endingThread = -1;
    int endingLine = -1;
    std::atomic<bool> stopping{false};
};

void logLine(const Run& run, const std::string& who, int number) {
    VOSTREL_LOG(isWarning(number) ? Log::Level::Warning : Log::Level::Message, run.channel)
        << bodyOf(who, number);
}

[[noreturn]] void beForkChild(const Run& run, std::uint32_t fork) {
    run.record->forkPid[fork].store(getpid());
    run.record->forkAfterEnding[fork].store(run.record->endingTaken.load());
    run.record->forkStarted[fork].store(1);
    for (int j = 0; j < ForkLines; ++j)
        logLine(run, forkName(static_cast<int>(fork)), j);
    Log::flush();
    _exit(0);
}

void forkOnce(const Run& run) {
    const std::uint32_t fork = run.record->forksBegun.fetch_add(1);
    if (fork >= MaxForks) return;
    // Not waited for: the runner reaps the children and checks their status.
    if (::fork() == 0) beForkChild(run, fork);
}

[[noreturn]] void endFromWithin(const Run& run) {
    takeEndingSnapshot(*run.record);
    if (run.ending == Ending::Segv) crash_faults::writeThroughNull();
    std::abort();
}

void work(const Run& run, int thread) {
    const std::string who = workerName(thread);
    const std::vector<int>& forks = run.forksAt[static_cast<std::size_t>(thread)];
    auto nextFork = forks.begin();
    for (int i = 0; i < run.lines; ++i) {
        if (thread == run.endingThread && i == run.endingLine) endFromWithin(run);
        if (nextFork != forks.end() && *nextFork == i) {
            forkOnce(run);
            ++nextFork;
        }
        logLine(run, who, i);
        run.record->logged[thread].store(static_cast<std::uint32_t>(i + 1),
                                         std::memory_order_release);
    }
}

// Changes the output, or flushes it, again and again, and notes which lines
// each change has written.
void changeOutputs(const Run& run) {
    const std::string files[] = {run.directory + "/a.log", run.directory + "/b.log"};
    int current = -1; // standard error, where ravo left the output
    std::uint32_t before[MaxThreads];
    std::mt19937 random(run.seed);
    while (!run.stopping.load()) {
        for (int t = 0; t < run.threads; ++t)
            before[t] = run.record->logged[t].load(std::memory_order_acquire);
        const unsigned choice = random() % 8;
        if (choice < 3) {
            current = current == 0 ? 1 : 0;
            Log::setLogFile(files[current]);
        } else if (choice == 3) {
            current = std::max(current, 0);
            Log::setLogFile(files[current]); // the path already in use, as a rule
        } else if (choice < 6) {
            current = -1;
            Log::setStream(std::cerr);
        } else {
            Log::flush();
        }
        for (int t = 0; t < run.threads; ++t)
            run.record->writtenBelow[t].store(before[t]);
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 800));
    }
}

bool readArguments(int argc, char** argv, Run& run) {
    if (argc != 6 || !endingNamed(argv[1], run.ending)) return false;
    run.threads = std::atoi(argv[2]);
    run.lines = std::atoi(argv[3]);
    run.seed = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    run.directory = argv[5];
    return run.threads > 0 && run.threads <= MaxThreads && run.lines > 0;
}

// Where the forks come, and for a fault or an abort, where it comes: a
// worker part-way through its lines, while every other one still logs.
void plan(Run& run) {
    std::mt19937 random(run.seed ^ 0x5eed);
    run.forksAt.assign(static_cast<std::size_t>(run.threads), {});
    for (int k = 0; k < ForksPerRun; ++k)
        run.forksAt[random() % static_cast<unsigned>(run.threads)].push_back(
            static_cast<int>(random() % static_cast<unsigned>(run.lines)));
    for (std::vector<int>& forks : run.forksAt)
        std::sort(forks.begin(), forks.end());
    if (run.ending == Ending::Segv || run.ending == Ending::Abort) {
        run.endingThread = static_cast<int>(random() % static_cast<unsigned>(run.threads));
        run.endingLine = run.lines / 5 +
                         static_cast<int>(random() % static_cast<unsigned>(run.lines * 3 / 5 + 1));
    }
}

} // namespace

int bootstrapVirelMain(int argc, char** argv) {
    static Run run; // outlives the entry: a signal may find the workers at work
    if (!readArguments(argc, argv, run)) {
        std::cerr << "usage: ravo <return|segv|abort|term|kill> <threads> <lines> <seed> <dir>\n";
        return 2;
    }
    run.record = mapRecord((run.directory + "/record").c_str(), false);
    if (!run.record) return 3;
    plan(run);
    Log::setLevel(Log::Level::Verbose, false);
    Log::setHeaderPrefix(Prefix);
    run.channel = Log::Channel(ChannelName);
    Log::enableChannel(run.channel);

    std::thread changer(changeOutputs, std::cref(run));
    std::vector<std::thread> workers;
    for (int t = 0; t < run.threads; ++t)
        workers.emplace_back(work, std::cref(run), t);
    for (std::thread& worker : workers)
        worker.join();
    if (run.ending != Ending::Return) {
        // The runner's signal is on its way (or the fault was not reached,
        // which the status will show); the outputs keep changing meanwhile.
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 4;
    }
    run.stopping = true;
    changer.join();
    return 0;
}
