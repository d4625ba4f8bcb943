// Log::writePendingOutput() from a crash handler writes each pending line
// at most once and never cuts one, whatever it interrupts: a drain stuck in
// its write, its own thread's drain, or another handler on the same thread.
// Each case runs in a child of its own, since the first crash write ends
// the facility's writing for the life of the process.
#include "ravo_site.h"

#include "crash_site.h"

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
    if (!(call >> number) ||
        (number != SYS_write && number != SYS_writev && number != SYS_poll && number != SYS_ppoll))
        return false;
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

// The log file is a FIFO whose reader stops reading: a thread's drain of a
// Warning line waits in its write, holding the write lock, when another
// thread calls the crash writer. It must return, and once the reader reads
// again, every line is there once and whole.
std::string crashWriteWhileADrainIsStuck(const path& fifo) {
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
    std::atomic<bool> returned{false};
    std::thread crash([&] {
        Log::writePendingOutput();
        returned = true;
    });
    const bool returnedInTime = eventually([&] { return returned.load(); }, seconds(10));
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
    const std::string faults = faultsIn(text, logged);
    if (!returnedInTime) return "the crash writer waited for the stuck drain; " + faults;
    return faults;
}

TEST(CrashWriter, ReturnsWhileADrainIsStuckInItsWriteAndDoublesNothing) {
    const ravo_test::TempDir dir;
    const path fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EXIT(endWith(crashWriteWhileADrainIsStuck(fifo)), testing::ExitedWithCode(0), "");
}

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

} // namespace
