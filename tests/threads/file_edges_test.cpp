// The edges of a run on the facility's own log file, in the test's own
// process (or a child of it that ends the way a case needs): flushes of the
// stream, output changes while threads log, exit while threads log, fork,
// a clock set back, and the writer thread's timing.
#include "emulation.h"
#include "line_check.h"
#include "portable_platform.h"
#include "standard_error_file.h"
#include "workload.h"
#include "write_calls.h"

#include "harness.h"
#include "services/test_hooks.h"

#include <vostrel/log.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace threads_test;
using ravo_test::readFile;
using ravo_test::TempDir;
using ravo_test::writeFile;
namespace Log = Vostrel::Log;

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `done` holds, for at most `limit`.
template <class Condition>
bool eventually(Condition done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What follows the header of each line of `text` that has a full one.
std::vector<std::string> bodies(const std::string& text) {
    std::vector<std::string> found;
    for (std::string_view line : splitLines(text)) {
        const std::size_t close = line.find("][");
        if (close == std::string_view::npos || line.size() < close + 1 + TimeBracketSize) continue;
        found.emplace_back(line.substr(close + 1 + TimeBracketSize));
    }
    return found;
}

// ----------------------------------------------------- flushing the file ----

// How a line is written with Log::Header and Log::stream(), and how the
// process ends right after it: it is in the file whichever way that is.
enum class Writing { ErrorHeaderThenEndl, WarningHeaderThenLineEnd, MessageHeaderThenFlush };
enum class Ending { Exit, Kill, Exec };

struct FlushCase {
    Writing writing;
    Ending ending;
};

std::string nameOf(const FlushCase& c) {
    const char* writing[] = {"ErrorHeaderThenEndl", "WarningHeaderThenLineEnd",
                             "MessageHeaderThenFlush"};
    const char* ending[] = {"Exit", "Kill", "Exec"};
    return std::string(writing[static_cast<int>(c.writing)]) + "_" +
           ending[static_cast<int>(c.ending)];
}

class StreamFlush : public ::testing::TestWithParam<FlushCase> {};

TEST_P(StreamFlush, PutsTheLineInTheFileBeforeTheProcessEnds) {
    TempDir dir;
    const std::string path = (dir.path() / "flush.log").string();
    const FlushCase c = GetParam();
    const auto writeAndEnd = [&] {
        Log::setLevel(Log::Level::Verbose, false);
        Log::setLogFile(path);
        switch (c.writing) {
        case Writing::ErrorHeaderThenEndl:
            if (Log::Header(Log::Level::Error, Log::Channel()))
                Log::stream() << "fatal" << std::endl;
            break;
        case Writing::WarningHeaderThenLineEnd:
            if (Log::Header(Log::Level::Warning, Log::Channel())) Log::stream() << "fatal\n";
            break;
        case Writing::MessageHeaderThenFlush:
            if (Log::Header(Log::Level::Message, Log::Channel())) {
                Log::stream() << "fatal\n";
                Log::stream().flush();
            }
            break;
        }
        switch (c.ending) {
        case Ending::Exit:
            _exit(0);
        case Ending::Kill:
            raise(SIGKILL);
            break;
        case Ending::Exec:
            execl("/bin/true", "true", static_cast<char*>(nullptr));
            break;
        }
        _exit(1);
    };
    if (c.ending == Ending::Kill)
        EXPECT_EXIT(writeAndEnd(), testing::KilledBySignal(SIGKILL), "");
    else
        EXPECT_EXIT(writeAndEnd(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(bodies(readFile(path)), std::vector<std::string>{"fatal"});
}

std::vector<FlushCase> allFlushCases() {
    std::vector<FlushCase> cases;
    for (Writing w : {Writing::ErrorHeaderThenEndl, Writing::WarningHeaderThenLineEnd,
                      Writing::MessageHeaderThenFlush})
        for (Ending e : {Ending::Exit, Ending::Kill, Ending::Exec})
            cases.push_back({w, e});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamFlush, ::testing::ValuesIn(allFlushCases()),
                         [](const ::testing::TestParamInfo<FlushCase>& info) {
                             return nameOf(info.param);
                         });

// ------------------------------------------------- the output's changes ----

// Lines logged while the output changes under them: each is whole in one of
// the outputs, and none is lost; the environment's file is never opened
// behind the caller's back.
TEST(OutputChange, WhileThreadsLogLosesAndSplitsNoLine) {
    TempDir dir;
    const std::string fromEnvironment = (dir.path() / "environment.log").string();
    setenv("VOSTREL_LOG_FILE", fromEnvironment.c_str(), 1);
    const std::string files[2] = {(dir.path() / "a.log").string(), (dir.path() / "b.log").string()};
    const std::string errorFile = (dir.path() / "stderr.log").string();
    std::ostringstream callers[2];
    const Log::Channel worker = setUpWorkerChannel();
    Log::setLogFile(files[0]);

    constexpr int Workers = 6, Lines = 3000;
    std::atomic<bool> logging{true};
    {
        const StandardErrorInFile redirect(errorFile);
        std::thread changer([&] {
            for (int round = 0; logging; ++round) {
                switch (round % 4) {
                case 0:
                    Log::setStream(callers[round / 4 % 2]);
                    break;
                case 1:
                    Log::setLogFile(files[1]);
                    break;
                case 2:
                    Log::setStream(std::cerr);
                    break;
                case 3:
                    Log::setLogFile(files[0]);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        runThreads(Workers, [&](int thread) { logNumberedLines(worker, thread, Lines); });
        logging = false;
        changer.join();
        Log::setStream(callers[0]);
        Log::flush();
    }

    std::map<std::string, int> seen;
    std::string everything = readFile(files[0]) + readFile(files[1]) + readFile(errorFile) +
                             callers[0].str() + callers[1].str();
    for (const std::string& body : bodies(everything))
        ++seen[body];
    std::map<std::string, int> expected;
    for (int t = 0; t < Workers; ++t)
        for (int i = 0; i < Lines; ++i)
            expected[bodyOf(t, i)] = 1;
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(seen == expected) << "lines lost, doubled or split";
    EXPECT_EQ(splitLines(everything).size(), expected.size()) << "a line without its header";
    EXPECT_FALSE(ravo_test::fs::exists(fromEnvironment));
}

// Eight threads log numbered lines without a pause while `change` runs 500
// times, a moment apart; gives how many lines each logged.
template <class Change>
std::vector<int> logWhileChanging(Change change) {
    constexpr int Workers = 8, Changes = 500;
    const Log::Channel worker = setUpWorkerChannel();
    std::vector<int> counts(Workers, 0);
    std::atomic<bool> logging{true};
    std::thread changer([&] {
        for (int round = 0; round < Changes; ++round) {
            change(round);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        logging = false;
    });
    runThreads(Workers, [&](int thread) {
        int& count = counts[static_cast<std::size_t>(thread)];
        for (; logging.load(std::memory_order_relaxed); ++count)
            logNumberedLine(worker, thread, count);
    });
    changer.join();
    Log::flush();
    return counts;
}

// Descriptor 2 a pipe for the object's life, read slowly by a thread of its
// own, so that writes longer than the pipe takes whole are taken in pieces.
class StandardErrorInSlowPipe {
public:
    StandardErrorInSlowPipe() {
        int ends[2];
        if (pipe(ends) != 0 || (saved_ = dup(2)) < 0 || dup2(ends[1], 2) < 0)
            ADD_FAILURE() << "cannot make standard error a pipe";
        close(ends[1]);
        readEnd_ = ends[0];
        reader_ = std::thread([this] {
            char chunk[1024];
            for (ssize_t got; (got = read(readEnd_, chunk, sizeof chunk)) > 0;) {
                received_.append(chunk, static_cast<std::size_t>(got));
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    ~StandardErrorInSlowPipe() { text(); }
    // All it received, once standard error is back.
    const std::string& text() {
        if (saved_ >= 0) {
            std::cerr.flush();
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
            reader_.join();
            close(readEnd_);
        }
        return received_;
    }

private:
    int saved_ = -1, readEnd_ = -1;
    std::string received_;
    std::thread reader_;
};

// A thread that found the file still the output hands its line to its ring
// just after the change to standard error has drained the rings; its next
// line, written to standard error directly, must not come before it. On a
// pipe, the drain's batches of such lines must not take the others' lines
// in among theirs.
TEST(OutputChange, BetweenAFileAndStandardErrorKeepsEachThreadsOrder) {
    TempDir dir;
    const std::string path = (dir.path() / "switched.log").string();
    const std::string errorFile = (dir.path() / "stderr.log").string();
    const auto switching = [&](int round) {
        if (round % 2 == 0)
            Log::setLogFile(path);
        else
            Log::setStream(std::cerr);
    };
    std::vector<int> counts;
    {
        const StandardErrorInFile redirect(errorFile);
        counts = logWhileChanging(switching);
        Log::setStream(std::cerr);
    }
    EXPECT_TRUE(holdsNumberedLinesAcross({readFile(path), readFile(errorFile)}, counts));
}

TEST(OutputChange, BetweenAFileAndAPipeOnStandardErrorKeepsEveryLineWhole) {
    TempDir dir;
    const std::string path = (dir.path() / "switched.log").string();
    StandardErrorInSlowPipe redirect;
    const std::vector<int> counts = logWhileChanging([&](int round) {
        if (round % 2 == 0)
            Log::setLogFile(path);
        else
            Log::setStream(std::cerr);
    });
    Log::setStream(std::cerr);
    EXPECT_TRUE(holdsNumberedLinesAcross({readFile(path), redirect.text()}, counts));
}

// The same file set again and again while threads log: its last line is
// never taken for one that a process left cut, so no empty line comes in.
TEST(OutputChange, ToTheFileInUseAddsNothing) {
    TempDir dir;
    const std::string path = (dir.path() / "same.log").string();
    // The file before any thread logs, so that no first line goes to the
    // output that the environment gives.
    Log::setLogFile(path);
    const std::vector<int> counts = logWhileChanging([&](int) { Log::setLogFile(path); });
    EXPECT_TRUE(holdsNumberedLinesAcross({readFile(path)}, counts));
}

// The payloads of writeInsertionLines in `text`, each "{thread,index,...}",
// counted.
std::map<std::string, int> payloadsIn(const std::string& text) {
    std::map<std::string, int> found;
    for (std::size_t open = text.find('{'); open != std::string::npos;
         open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open);
        if (close == std::string::npos) break;
        ++found[text.substr(open, close + 1 - open)];
    }
    return found;
}

// Threads that write headers and stream insertions while the log file is
// replaced by another one: every insertion reaches one of the two whole. A
// line may be split between the two, where the change fell.
TEST(OutputChange, BetweenLogFilesKeepsEveryInsertionWhole) {
    TempDir dir;
    const std::string files[2] = {(dir.path() / "a.log").string(), (dir.path() / "b.log").string()};
    const Log::Channel worker = setUpWorkerChannel();
    Log::setLogFile(files[0]);
    std::atomic<bool> writing{true};
    std::thread changer([&] {
        for (int round = 1; writing; ++round) {
            Log::setLogFile(files[round % 2]);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    constexpr int Threads = 4, Lines = 400;
    runThreads(Threads, [&](int thread) { writeInsertionLines(worker, thread, Lines); });
    writing = false;
    changer.join();
    Log::flush();
    std::map<std::string, int> expected;
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < Lines; ++i)
            expected[payloadOf(t, i)] = 1;
    EXPECT_TRUE(payloadsIn(readFile(files[0]) + readFile(files[1])) == expected);
}

// ------------------------------------------------------------ the stream ----

TEST(ThreadStream, OutlivesTheThreadThatAskedForIt) {
    TempDir dir;
    const std::string path = (dir.path() / "kept.log").string();
    Log::setLogFile(path);
    std::ostream* kept = nullptr;
    std::thread([&] { kept = &Log::stream(); }).join();
    *kept << "after its thread ended\n";
    Log::flush();
    EXPECT_EQ(readFile(path), "after its thread ended\n");
}

// Every thread's stream has the locale that was the global one when the
// file became the output, whenever the thread first asks for it.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(ThreadStream, TakesTheLocaleOfTheFilesOpeningInEveryThread) {
    TempDir dir;
    const std::string path = (dir.path() / "locale.log").string();
    Log::setLogFile(path);
    const auto header = [] {
        if (Log::Header(Log::Level::Error, Log::Channel())) Log::stream() << 1234567 << '\n';
    };
    std::thread(header).join();
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new Grouping));
    std::thread(header).join();
    std::locale::global(previous);
    Log::flush();
    const std::string text = readFile(path);
    EXPECT_EQ(bodies(text), (std::vector<std::string>{"1234567", "1234567"}));
    for (std::string_view line : splitLines(text))
        EXPECT_TRUE(parseTimeBracket(line.substr(line.find("][") + 1)))
            << "no plain year: " << line;
}

TEST(ThreadStream, HandedBackToSetStreamKeepsTheFileAndItsPath) {
    TempDir dir;
    const std::string path = (dir.path() / "kept.log").string();
    Log::setLogFile(path);
    Log::setStream(Log::stream());
    EXPECT_EQ(Log::logFilePath(), path);
    Log::stream() << "still the file\n";
    Log::flush();
    EXPECT_EQ(readFile(path), "still the file\n");
}

// ------------------------------------------------------- opening the file ----

TEST(Opening, AFileLeftWithACutLineGetsALineEndFirst) {
    TempDir dir;
    const std::string cut = (dir.path() / "cut.log").string();
    const std::string whole = (dir.path() / "whole.log").string();
    writeFile(cut, "[Message][2026/12/18:10:00:00] cut in the midd");
    writeFile(whole, "a whole line\n");
    Log::setLogFile(cut);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "next run";
    Log::setLogFile(whole);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "next run";
    const std::string cutText = readFile(cut);
    EXPECT_EQ(cutText.substr(0, cutText.find('\n') + 1),
              "[Message][2026/12/18:10:00:00] cut in the midd\n");
    EXPECT_EQ(bodies(cutText.substr(cutText.find('\n') + 1)), std::vector<std::string>{"next run"});
    const std::string wholeText = readFile(whole);
    EXPECT_EQ(wholeText.substr(0, 13), "a whole line\n");
    EXPECT_EQ(bodies(wholeText.substr(13)), std::vector<std::string>{"next run"});
}

// A FIFO that nobody reads fails the open at once instead of blocking it.
TEST(Opening, AFifoWithoutAReaderFailsAtOnce) {
    TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            alarm(20);
            Log::setLogFile(fifo);
            std::_Exit(&Log::stream() == &std::cerr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Vostrel::Log Error cannot open " + fifo + " for writing");
    EXPECT_EXIT(
        {
            alarm(20);
            setenv("VOSTREL_LOG_FILE", fifo.c_str(), 1);
            VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "on standard error";
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "cannot open " + fifo + " for writing .*\n.*on standard error");
}

// With standard error closed, the log file does not take its descriptor:
// what the program writes to standard error stays out of the log.
TEST(Opening, NeverTakesTheStandardDescriptors) {
    TempDir dir;
    const std::string path = (dir.path() / "low.log").string();
    EXPECT_EXIT(
        {
            close(STDERR_FILENO);
            Log::setLogFile(path);
            VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "the log line";
            std::fprintf(stderr, "stray C text\n");
            std::fflush(stderr);
            std::cerr << "stray C++ text" << std::endl;
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(bodies(readFile(path)), std::vector<std::string>{"the log line"});
    EXPECT_FALSE(contains(readFile(path), "stray"));
}

// ------------------------------------------------------------- the writer ----

// The writer thread's /proc entry ("/proc/self/task/<tid>"), empty while it
// runs nowhere in this process.
std::string writerTask() {
    for (const auto& task : ravo_test::fs::directory_iterator("/proc/self/task")) {
        std::string name = readFile((task.path() / "comm").string());
        if (name == "vostrel-log\n") return task.path().string();
    }
    return "";
}

// The writer sleeps with nothing to do: it waits on its condition (a futex)
// after the last line went out.
bool writerSleepsIdle(const std::string& path, const std::string& lastLine) {
    if (!contains(readFile(path), lastLine)) return false;
    const std::string task = writerTask();
    if (task.empty()) return false;
    std::ifstream call(task + "/syscall");
    long number = -1;
    const std::string stat = readFile(task + "/stat");
    const std::size_t afterName = stat.rfind(')');
    return call >> number && number == SYS_futex && afterName != std::string::npos &&
           stat.compare(afterName, 4, ") S ") == 0;
}

// The signals that a thread's /proc status gives as blocked.
sigset_t blockedIn(const std::string& task) {
    sigset_t blocked;
    sigemptyset(&blocked);
    std::istringstream status(readFile(task + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long bits = std::stoull(line.substr(7), nullptr, 16);
        for (int number = 1; number < 64; ++number)
            if (bits & (1ull << (number - 1))) sigaddset(&blocked, number);
    }
    return blocked;
}

// A signal for the process never lands on the writer, which cannot write
// the pending lines from a handler in the middle of its own drain, nor
// survive a broken output's signal.
TEST(Writer, TakesNoSignal) {
    VOSTREL_SKIP_UNDER_EMULATION("/proc shows the emulator's own view of a thread: its mask, "
                                 "its wait and its name");
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "the writer thread is found by its name, which only Linux's unit gives it");
    TempDir dir;
    const std::string path = (dir.path() / "mask.log").string();
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(path);
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "starts the writer";
    std::string task;
    ASSERT_TRUE(eventually([&] { return !(task = writerTask()).empty(); }));
    const sigset_t blocked = blockedIn(task);
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXCPU, SIGABRT, SIGSEGV, SIGPIPE,
                       SIGXFSZ, SIGUSR1, SIGCHLD})
        EXPECT_EQ(sigismember(&blocked, number), 1) << sigabbrev_np(number);
}

// A line logged once the writer has gone to sleep wakes it: no flush, no
// other line.
TEST(Writer, WakesForALineAfterItWentToSleep) {
    VOSTREL_SKIP_UNDER_EMULATION("/proc shows the emulator's own view of a thread: its mask, "
                                 "its wait and its name");
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "the writer thread is found by its name, which only Linux's unit gives it");
    TempDir dir;
    const std::string path = (dir.path() / "asleep.log").string();
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(path);
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "the first";
    ASSERT_TRUE(eventually([&] { return writerSleepsIdle(path, "the first\n"); }));
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "after the writer slept";
    EXPECT_TRUE(eventually([&] { return contains(readFile(path), "after the writer slept\n"); },
                           std::chrono::seconds(10)));
}

TEST(Writer, WritesAnIdleLineWithinASecond) {
    TempDir dir;
    const std::string path = (dir.path() / "idle.log").string();
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(path);
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "then nothing more";
    const auto start = Clock::now();
    EXPECT_TRUE(eventually([&] { return contains(readFile(path), "then nothing more\n"); }));
    // The writer's window is a tenth of a second; a loaded machine may add
    // some, but not seconds.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// Lines that come one by one are gathered: a line is not a write.
TEST(Writer, GathersLinesThatComeOneByOne) {
    TempDir dir;
    const std::string path = (dir.path() / "gathered.log").string();
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(path);
    constexpr int Lines = 200;
    const long before = writeCalls();
    for (int i = 0; i < Lines; ++i) {
        VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "line " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Log::flush();
    const long writes = writeCalls() - before;
    EXPECT_EQ(bodies(readFile(path)).size(), static_cast<std::size_t>(Lines));
    EXPECT_LT(writes, Lines / 5) << "lines of Message are written one by one";
}

// A child made by fork() has a writer of its own: its idle line is written.
TEST(Writer, RunsAgainInAForkChild) {
    VOSTREL_SKIP_UNDER_EMULATION(
        "qemu-user aborts a fork child of a threaded process when the child starts a thread");
    TempDir dir;
    const std::string path = (dir.path() / "child.log").string();
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(path);
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "the parent's";
    Log::flush();
    const pid_t child = fork();
    if (child == 0) {
        VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "the child's, then nothing more";
        for (;;)
            pause();
    }
    ASSERT_GT(child, 0);
    const bool written =
        eventually([&] { return contains(readFile(path), "the child's, then nothing more\n"); });
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(written);
    EXPECT_EQ(bodies(readFile(path)),
              (std::vector<std::string>{"the parent's", "the child's, then nothing more"}));
}

// A line logged while the writer drains, after it gathered the rings: its
// statement finds the writer at work and leaves it the line, which the
// writer must see before it sleeps.
std::atomic<bool> LineWanted{false};
std::atomic<bool> LineLogged{false};

void waitForALineDuringTheDrain() {
    if (LineWanted.exchange(true)) return;
    eventually([] { return LineLogged.load(); });
}

TEST(Writer, WritesALineLoggedDuringItsDrain) {
    TempDir dir;
    const std::string path = (dir.path() / "during.log").string();
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(path);
    Vostrel::Log::detail::test_hooks::BeforeDrainTake.store(waitForALineDuringTheDrain);
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "the first";
    ASSERT_TRUE(eventually([] { return LineWanted.load(); }));
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "during the drain";
    LineLogged = true;
    EXPECT_TRUE(eventually([&] { return contains(readFile(path), "during the drain\n"); },
                           std::chrono::seconds(10)));
}

// The statements' wake-ups of the writer (a lock and a notify each).
std::atomic<int> WriterWakeUps{0};

void countWakeUp() {
    WriterWakeUps.fetch_add(1);
}

// A thread that logs without a pause longer than the writer's window: once
// it logs steadily, the writer wakes on its own and grows its ring ahead of
// it, so that no statement wakes the writer. Paced as a thread that logs
// now and then (a burst every millisecond); the faster pace used to wake
// the writer for a half-full ring about every 25 ms, the slower one for
// every window's first line.
struct SteadyCase {
    const char* name;
    int linesPerMillisecond;
};

TEST(Writer, IsNotWokenByAThreadThatLogsSteadily) {
    for (const SteadyCase c :
         {SteadyCase{"a line a millisecond", 1}, SteadyCase{"a burst of 20 a millisecond", 20}}) {
        TempDir dir;
        const std::string path = (dir.path() / "steady.log").string();
        Log::setLevel(Log::Level::Message, false);
        Log::setLogFile(path);
        Vostrel::Log::detail::test_hooks::LineWakesTheWriter.store(countWakeUp);
        std::thread([&] {
            // A settling spell first: the first line wakes the writer, and
            // its ring grows to what the pace needs.
            const auto settled = Clock::now() + std::chrono::milliseconds(500);
            const auto end = settled + std::chrono::seconds(1);
            bool counting = false;
            int line = 0;
            for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(1)) {
                if (!counting && next >= settled) {
                    WriterWakeUps = 0;
                    counting = true;
                }
                for (int i = 0; i < c.linesPerMillisecond; ++i)
                    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "steady line " << line++;
                std::this_thread::sleep_until(next);
            }
        }).join();
        const int wakeUps = WriterWakeUps.load();
        Vostrel::Log::detail::test_hooks::LineWakesTheWriter.store(nullptr);
        Log::flush();
        // One for a writer held off its processor long enough for a ring to
        // come near full on a loaded machine.
        EXPECT_LE(wakeUps, 1) << c.name;
    }
}

// How many times the writer thread has gone to sleep, from its /proc entry.
long sleepsOf(const std::string& task) {
    std::istringstream status(readFile(task + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// Once lines stop, the writer stops waking: after a window or two it sleeps
// until a line comes, with no timer.
TEST(Writer, StopsWakingOnceLinesStop) {
    VOSTREL_SKIP_UNDER_EMULATION("/proc shows the emulator's own view of a thread: its mask, "
                                 "its wait and its name");
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "the writer thread is found by its name, which only Linux's unit gives it");
    TempDir dir;
    const std::string path = (dir.path() / "stops.log").string();
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(path);
    for (int i = 0; i < 300; ++i) {
        VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "line " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "the last";
    std::string task;
    ASSERT_TRUE(eventually([&] { return !(task = writerTask()).empty(); }));
    ASSERT_TRUE(eventually([&] { return contains(readFile(path), "the last\n"); }));
    // Five windows without a wake-up.
    EXPECT_TRUE(eventually(
        [&] {
            const long before = sleepsOf(task);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return before >= 0 && sleepsOf(task) == before;
        },
        std::chrono::seconds(20)));
}

// ------------------------------------------------------------------ exit ----

// exit() while threads log: the file is written out and kept, so that every
// line in it is whole and the last one too.
TEST(Exit, WhileThreadsLogLeavesOnlyWholeLines) {
    TempDir dir;
    for (int run = 0; run < 10 && !HasFailure(); ++run) {
        const std::string path = (dir.path() / ("exit" + std::to_string(run) + ".log")).string();
        EXPECT_EXIT(
            {
                const Log::Channel worker = setUpWorkerChannel();
                Log::setLogFile(path);
                std::atomic<int> lines{0};
                for (int t = 0; t < 6; ++t)
                    std::thread([&, t] {
                        for (int i = 0;; ++i) {
                            VOSTREL_LOG(levelOf(i), worker)
                                << "thread " << t << " line " << i << " took " << 16.6 << " ms"
                                << tailOf(t, i);
                            ++lines;
                        }
                    }).detach();
                while (lines < 20000)
                    std::this_thread::yield();
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
        const std::string text = readFile(path);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << "the file ends in a cut line";
        std::size_t whole = 0;
        for (std::string_view line : splitLines(text)) {
            std::string_view rest = line;
            const bool headed =
                rest.substr(0, 13) == "[Main/worker " && rest.find("][") != std::string_view::npos;
            EXPECT_TRUE(headed) << "a cut line: " << line.substr(0, 80);
            if (!headed) break;
            ++whole;
        }
        EXPECT_GE(whole, 20000u);
    }
}

// exit() with the writer asleep stops it: the writer thread is gone by the
// time the exit handlers registered before its start run.
std::string ExitLog;
void writerGoneAtExit() {
    const bool gone = eventually([] { return writerTask().empty(); }, std::chrono::seconds(1));
    std::_Exit(gone ? 0 : 1);
}

TEST(Exit, StopsTheWriterThatSleeps) {
    VOSTREL_SKIP_UNDER_EMULATION("/proc shows the emulator's own view of a thread: its mask, "
                                 "its wait and its name");
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "the writer thread is found by its name, which only Linux's unit gives it");
    TempDir dir;
    ExitLog = (dir.path() / "stop.log").string();
    EXPECT_EXIT(
        {
            std::atexit(writerGoneAtExit);
            Log::setLevel(Log::Level::Message, false);
            Log::setLogFile(ExitLog);
            VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "before exit";
            if (!eventually([] { return writerSleepsIdle(ExitLog, "before exit\n"); }))
                std::_Exit(2);
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
}

// A static object destroyed after the facility's exit-time write may still
// use a stream it kept: nothing breaks, and since it is the exiting thread's,
// its line reaches the file.
std::ostream* KeptForExit = nullptr;
struct UsesTheKeptStreamLast {
    ~UsesTheKeptStreamLast() {
        if (KeptForExit) *KeptForExit << "from a static destructor" << std::endl;
    }
};
__attribute__((init_priority(101))) UsesTheKeptStreamLast LastUser;

TEST(Exit, AKeptStreamStillWorksInAStaticDestructor) {
    TempDir dir;
    const std::string path = (dir.path() / "late.log").string();
    EXPECT_EXIT(
        {
            Log::setLogFile(path);
            Log::stream() << "before exit\n";
            KeptForExit = &Log::stream();
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(readFile(path), "before exit\nfrom a static destructor\n");
}

} // namespace
