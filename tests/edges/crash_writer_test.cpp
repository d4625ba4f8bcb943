// Log::writePendingOutput() from a crash handler writes each pending line
// at most once and never cuts one, whatever it interrupts: a drain stuck in
// its write, its own thread's drain, or another handler on the same thread.
// Each case runs in a child of its own, since the first crash write ends
// the facility's writing for the life of the process.
#include "emulation.h"
#include "ravo_site.h"

#include "crash_site.h"
#include "output/file/file_descriptor.h"
#include "output/file/write_state.h"
#include "output/standard_error.h"
#include "services/test_hooks.h"

#include <vostrel/log.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

using namespace edges_test;
namespace Log = Vostrel::Log;

namespace {

using std::chrono::seconds;

std::string lineText(int index) {
    return "line " + std::to_string(index);
}

// Logs numbered lines on its own thread until stopped, every `severeEvery`th
// at Warning (written by the end of its statement, on this thread), the
// others at Message (written by the writer thread).
class Logger {
public:
    explicit Logger(int severeEvery) : severeEvery_(severeEvery), thread_([this] { run(); }) {}
    ~Logger() { stop(); }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Lines whose statements have ended.
    int logged() const { return logged_.load(); }
    pthread_t handle() { return thread_.native_handle(); }
    pid_t tid() const { return tid_.load(); }

private:
    void run() {
        tid_ = static_cast<pid_t>(syscall(SYS_gettid));
        for (int i = 0; !stopping_; ++i) {
            const Log::Level level =
                i % severeEvery_ == severeEvery_ - 1 ? Log::Level::Warning : Log::Level::Message;
            VOSTREL_LOG(level, Log::Channel()) << lineText(i);
            logged_.store(i + 1);
        }
    }

    const int severeEvery_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> logged_{0};
    std::atomic<pid_t> tid_{0};
    std::thread thread_;
};

// Empty when `text` holds each line at most once, none cut, and every line
// below `logged` (those whose statements ended before the crash write);
// what is wrong otherwise.
std::string faultsIn(const std::string& text, int logged) {
    const crash_test::LogLines lines = crash_test::splitLines(text);
    if (!lines.cut.empty()) return "a cut last line: " + lines.cut.substr(0, 80);
    std::map<std::string, int> seen;
    for (const std::string& line : lines.whole)
        ++seen[crash_test::bodyOf(line)];
    for (const auto& [body, count] : seen) {
        if (body.rfind("line ", 0) != 0) return "a cut or mixed line: " + body.substr(0, 80);
        if (count > 1) return body + " " + std::to_string(count) + " times";
    }
    for (int i = 0; i < logged; ++i)
        if (!seen.count(lineText(i)))
            return lineText(i) + " of " + std::to_string(logged) + " is missing";
    return "";
}

// Ends a death test's child: status 0, or 1 with the fault on standard error.
[[noreturn]] void endWith(const std::string& fault) {
    if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
    std::_Exit(fault.empty() ? 0 : 1);
}

// ------------------------------------------- a drain stuck in its write ----

// Whether thread `tid` of this process waits in its write: it sleeps inside
// write(2) or writev(2), or in the poll(2) for room before one.
bool waitsInWrite(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream call(task + "/syscall");
    long number = -1;
    if (!(call >> number)) return false;
#if defined(SYS_poll) // not on 64-bit Arm, which has ppoll alone
    if (number == SYS_poll) number = SYS_ppoll;
#endif
    if (number != SYS_write && number != SYS_writev && number != SYS_ppoll) return false;
    const std::string stat = ravo_test::readFile(task + "/stat");
    const std::size_t afterName = stat.rfind(')');
    return afterName != std::string::npos && stat.compare(afterName, 4, ") S ") == 0;
}

std::string readAvailable(int reader) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    return text;
}

// Whether thread `tid` of this process sleeps in nanosleep (as a crash
// writer does while it waits for a drain to finish its write).
bool sleepsInNanosleep(pid_t tid) {
    std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return call >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

// The FIFO's reader, once a thread's drain waits in its write there: it
// reads nothing more until the crash writer returns, or only for a second
// of the crash writer's wait for the drain.
enum class Reader { StopsUntilTheCrashWriterReturns, PausesWhileTheCrashWriterWaits };

// The log file is a FIFO whose reader stops reading: a thread's drain of a
// Warning line waits in its write, holding the write lock, and another
// thread's Message lines wait for the writer, when a third thread calls the
// crash writer. It must return; once the reader reads again, every line is
// there once and whole. A drain that finishes its write while the crash
// writer waits leaves it the lines still pending, which it writes.
std::string crashWriteWhileADrainIsStuck(const path& fifo, Reader pause) {
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) endWith("cannot open the FIFO");
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(fifo.string());
    Logger logger(1);
    std::string text;
    // A little is read, then nothing until the crash writer is done.
    if (!eventually([&] { return !(text = readAvailable(reader)).empty(); }))
        endWith("nothing reached the FIFO");
    if (!eventually([&] { return logger.tid() && waitsInWrite(logger.tid()); }))
        endWith("the drain never waited in its write");
    const int logged = logger.logged();
    constexpr int FirstPending = 1000000, PendingLines = 50;
    std::thread([] {
        for (int i = FirstPending; i < FirstPending + PendingLines; ++i)
            VOSTREL_LOG(Log::Level::Message, Log::Channel()) << lineText(i);
    }).join();
    std::atomic<bool> returned{false};
    std::atomic<pid_t> crashTid{0};
    std::thread crash([&] {
        crashTid = static_cast<pid_t>(syscall(SYS_gettid));
        Log::writePendingOutput();
        returned = true;
    });
    const bool returnedInTime =
        pause == Reader::StopsUntilTheCrashWriterReturns
            ? eventually([&] { return returned.load(); }, seconds(10))
            : eventually([&] { return crashTid && sleepsInNanosleep(crashTid); }, seconds(10));
    // A slow reader: well within the two seconds that a crash writer waits
    // for a drain, however loaded the machine (it counts its sleeps).
    if (pause == Reader::PausesWhileTheCrashWriterWaits)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    // The reader reads on: the stuck write ends, and so would a crash write
    // that waited for room itself.
    std::atomic<bool> done{false};
    std::thread rest([&] {
        while (!done) {
            text += readAvailable(reader);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    logger.stop();
    crash.join();
    done = true;
    rest.join();
    text += readAvailable(reader);
    close(reader);
    std::string faults = faultsIn(text, logged);
    if (!returnedInTime) return "the crash writer waited for the stuck drain; " + faults;
    if (pause == Reader::PausesWhileTheCrashWriterWaits && faults.empty())
        for (int i = FirstPending; i < FirstPending + PendingLines && faults.empty(); ++i)
            if (text.find("] " + lineText(i) + "\n") == std::string::npos)
                faults = "the pending " + lineText(i) + " is missing";
    return faults;
}

const char* nameOf(Reader reader) {
    return reader == Reader::StopsUntilTheCrashWriterReturns ? "StopsUntilTheCrashWriterReturns"
                                                             : "PausesWhileTheCrashWriterWaits";
}

void PrintTo(Reader reader, std::ostream* out) {
    *out << nameOf(reader);
}

class CrashWriterAndAStuckDrain : public ::testing::TestWithParam<Reader> {};

TEST_P(CrashWriterAndAStuckDrain, ReturnsAndWritesEachLineOnce) {
    VOSTREL_SKIP_UNDER_EMULATION("/proc shows the emulator's own system calls, by the host's "
                                 "numbers, so no thread is seen waiting in its write");
    const ravo_test::TempDir dir;
    const path fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EXIT(endWith(crashWriteWhileADrainIsStuck(fifo, GetParam())), testing::ExitedWithCode(0),
                "");
}

INSTANTIATE_TEST_SUITE_P(Readers, CrashWriterAndAStuckDrain,
                         ::testing::Values(Reader::StopsUntilTheCrashWriterReturns,
                                           Reader::PausesWhileTheCrashWriterWaits),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                             return std::string(nameOf(info.param));
                         });

// ------------------------------------------ handlers on the logging thread ----

enum class Handlers {
    // SIGUSR1 writes the pending output and returns, maybe into the middle
    // of its thread's own drain.
    ReturnIntoTheDrain,
    // The same, and its handler raises SIGUSR2, whose handler writes too;
    // SIGUSR2 also comes from outside, at any moment of the first handler.
    Nested,
};

std::atomic<int> Handled{0};

void writeAndCount(int) {
    const int savedErrno = errno;
    Log::writePendingOutput();
    Handled.fetch_add(1);
    errno = savedErrno;
}

void writeThenRaise(int signal) {
    const int savedErrno = errno;
    writeAndCount(signal);
    raise(SIGUSR2);
    errno = savedErrno;
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// A thread logs, most lines buffered and every sixteenth written through by
// its own drain (which takes the fifteen before it, so that a signal often
// finds it between its records), while another sends it signals whose
// handlers write the pending output.
std::string signalTheLoggingThread(const path& file, Handlers handlers) {
    handle(SIGUSR1, handlers == Handlers::Nested ? writeThenRaise : writeAndCount);
    handle(SIGUSR2, writeAndCount);
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(file.string());
    Logger logger(16);
    if (!eventually([&] { return logger.logged() >= 2000; })) return "the logger is stuck";
    const int logged = logger.logged();
    for (int signals = 0; signals < 3; ++signals) {
        const int before = Handled.load();
        pthread_kill(logger.handle(), SIGUSR1);
        if (handlers == Handlers::Nested) pthread_kill(logger.handle(), SIGUSR2);
        if (!eventually([&] { return Handled.load() > before; }, seconds(10)))
            return "a handler never returned";
    }
    logger.stop();
    return faultsIn(ravo_test::readFile(file), logged);
}

class HandlersOnTheLoggingThread : public ::testing::TestWithParam<Handlers> {};

TEST_P(HandlersOnTheLoggingThread, WriteEachLineOnceAndWhole) {
    const ravo_test::TempDir dir;
    for (int run = 0; run < 20 && !HasFailure(); ++run) {
        const path file = dir.path() / ("run" + std::to_string(run) + ".log");
        EXPECT_EXIT(endWith(signalTheLoggingThread(file, GetParam())), testing::ExitedWithCode(0),
                    "")
            << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandlersOnTheLoggingThread,
                         ::testing::Values(Handlers::ReturnIntoTheDrain, Handlers::Nested),
                         [](const ::testing::TestParamInfo<Handlers>& info) {
                             return info.param == Handlers::Nested ? "Nested"
                                                                   : "ReturnIntoTheDrain";
                         });

// ------------------------------------------------- held at the racy step ----

namespace hooks = Vostrel::Log::detail::test_hooks;

// Logs `count` numbered lines at Message from `first` on, left for the writer.
void logPending(int first, int count) {
    for (int i = first; i < first + count; ++i)
        VOSTREL_LOG(Log::Level::Message, Log::Channel()) << lineText(i);
}

std::atomic<bool> HookReached{false};

// A handler's crash write interrupts a drain that has chosen its run of
// records but not yet taken it: the drain takes nothing of what the crash
// writer took.
void crashWriteOnce() {
    if (!HookReached.exchange(true)) Log::writePendingOutput();
}

// Each case logs 200 lines and writes the pending output once; empty when
// every line is in the file once and the hook was reached.
std::string raceAtATake(const path& file, std::atomic<hooks::Hook>& hook, void (*write)()) {
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(file.string());
    hook.store(crashWriteOnce);
    logPending(0, 200);
    write();
    if (!HookReached) return "no take was reached with lines pending";
    return faultsIn(ravo_test::readFile(file), 200);
}

struct TakeRace {
    const char* name;
    std::atomic<hooks::Hook>& hook;
    void (*write)(); // what writes the lines, to be interrupted at its take
};

void PrintTo(const TakeRace& race, std::ostream* out) {
    *out << race.name;
}

// A drain interrupted by a crash write, and a crash write interrupted by
// another (a second handler on the same thread).
const TakeRace TakeRaces[] = {
    {"DrainInterrupted", hooks::BeforeDrainTake, [] { Log::flush(); }},
    {"CrashWriteInterrupted", hooks::BeforeCrashTake, [] { Log::writePendingOutput(); }},
};

class RaceAtATake : public ::testing::TestWithParam<TakeRace> {};

TEST_P(RaceAtATake, WritesEachLineOnce) {
    const ravo_test::TempDir dir;
    EXPECT_EXIT(endWith(raceAtATake(dir.path() / "take.log", GetParam().hook, GetParam().write)),
                testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Takes, RaceAtATake, ::testing::ValuesIn(TakeRaces),
                         [](const ::testing::TestParamInfo<TakeRace>& info) {
                             return std::string(info.param.name);
                         });

// The writer's drain is held before its take while a crash writer walks the
// rings; once it goes on, it writes every line of a thread that has ended
// and gives the rings it no longer needs back, all while the crash writer
// still stands on them. They must stay mapped until no crash writer walks.
std::atomic<bool> DrainHeld{false};
std::atomic<bool> DrainMayGoOn{false};

void holdTheWritersDrain() {
    if (DrainHeld.exchange(true)) return;
    eventually([] { return DrainMayGoOn.load(); });
}

void letTheDrainFinish() {
    if (DrainMayGoOn.exchange(true)) return;
    eventually([] { return Vostrel::Log::detail::WriteLock::holder() == nullptr; });
}

std::string drainFinishesUnderACrashWriter(const path& file) {
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(file.string());
    hooks::BeforeDrainTake.store(holdTheWritersDrain);
    hooks::BeforeCrashTake.store(letTheDrainFinish);
    // Enough for a small ring and a large one.
    std::thread([] { logPending(0, 200); }).join();
    if (!eventually([] { return DrainHeld.load(); })) return "the writer never drained";
    Log::writePendingOutput();
    if (!DrainMayGoOn) return "the crash writer found nothing to take";
    return faultsIn(ravo_test::readFile(file), 200);
}

TEST(CrashWriter, WalksRingsThatAFinishingDrainNoLongerNeeds) {
    const ravo_test::TempDir dir;
    EXPECT_EXIT(endWith(drainFinishesUnderACrashWriter(dir.path() / "walk.log")),
                testing::ExitedWithCode(0), "");
}

// ------------------------------- a crash in a short write to standard error ----

// A long write to standard error waits for the short ones under way; a crash
// on a thread in the middle of a short one must not leave a drain's long
// batch waiting for it, nor wait for that drain itself.
std::atomic<pid_t> ShortWriter{0};
std::atomic<bool> LongWriteWaiting{false};
std::atomic<bool> MayDrain{false};

void noteTheLongWriteWaits() {
    LongWriteWaiting = true;
}

// On the short writer, once: the drain is let go, and once its long write
// waits, the thread crashes.
void crashInTheShortWrite() {
    if (static_cast<pid_t>(syscall(SYS_gettid)) != ShortWriter.load()) return;
    ShortWriter = 0;
    MayDrain = true;
    if (!eventually([] { return LongWriteWaiting.load(); })) endWith("no long write waited");
    raise(SIGUSR1);
}

void writeThenEnd(int) {
    Log::writePendingOutput();
    _exit(0);
}

// The log file's number is given another file and its directory removed:
// the drains write to standard error, here a file, in batches longer than
// the kernel writes whole. Exits by SIGUSR1's handler.
[[noreturn]] void crashDuringAShortWrite(const path& dir, const path& errors) {
    const path gone = dir / "gone";
    std::filesystem::create_directory(gone);
    const std::string log = (gone / "first.log").string();
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(log);
    Log::flush();
    const int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(errorFile, STDERR_FILENO);
    dup2(open("/dev/null", O_WRONLY), Vostrel::Log::detail::logFileDescriptor());
    std::filesystem::remove_all(gone);
    signal(SIGUSR1, writeThenEnd);
    hooks::LongWriteWaits.store(noteTheLongWriteWaits);
    hooks::InShortWrite.store(crashInTheShortWrite);
    // Detached: the process ends in the handler, with no join.
    std::thread([] {
        eventually([] { return MayDrain.load(); });
        logPending(0, 200);
        Log::flush();
    }).detach();
    ShortWriter = static_cast<pid_t>(syscall(SYS_gettid));
    const char shortLine[] = "a short line\n";
    Vostrel::Log::detail::writeToStandardError(shortLine, sizeof shortLine - 1);
    endWith("the crash never came");
}

TEST(CrashInAShortWriteToStandardError, LetsTheLongWriteItHeldBackEndFirst) {
    const ravo_test::TempDir dir;
    const path errors = dir.path() / "stderr";
    EXPECT_EXIT(crashDuringAShortWrite(dir.path(), errors), testing::ExitedWithCode(0), "");
    const std::string text = ravo_test::readFile(errors);
    for (int i = 0; i < 200; ++i)
        ASSERT_NE(text.find("] " + lineText(i) + "\n"), std::string::npos)
            << lineText(i) << " is missing:\n"
            << text.substr(0, 2000);
}

// ------------------------------------------------ a handler's signal mask ----

void terminateOnce() {
    static std::atomic<bool> Sent{false};
    if (!Sent.exchange(true)) kill(getpid(), SIGTERM);
}

// A SIGTERM that comes while the SIGABRT handler writes waits for it: the
// process ends by SIGABRT, described, not cut short by the other handler.
TEST(CrashHandler, HoldsTheOtherSignalsBackWhileItWrites) {
    const ravo_test::TempDir dir;
    const path file = dir.path() / "mask.log";
    EXPECT_EXIT(
        {
            Log::installCrashHandlers();
            Log::setLevel(Log::Level::Message, false);
            Log::setLogFile(file.string());
            logPending(0, 10);
            hooks::BeforeCrashTake.store(terminateOnce);
            raise(SIGABRT);
            endWith("SIGABRT did not end the process");
        },
        testing::KilledBySignal(SIGABRT), "");
    EXPECT_NE(ravo_test::readFile(file).find("Fatal signal SIGABRT"), std::string::npos);
}

} // namespace
