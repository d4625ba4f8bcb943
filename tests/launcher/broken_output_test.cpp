// Outputs whose far end is gone while the main library still logs: standard
// error into a pipe whose reader left (as in `ravo 2>&1 | head -1`), a log
// file past RLIMIT_FSIZE, a FIFO log file whose reader left. The facility's
// writes fail quietly and the entry's status stands; the library's own write
// to the broken pipe still meets SIGPIPE's default.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

using namespace ravo_test;

namespace {

// Whatever the test runner ignores or blocks, ravo starts with the default
// dispositions of both signals, which end the process.
std::string defaultDispositions() {
    sigset_t both;
    sigemptyset(&both);
    for (int signal : {SIGPIPE, SIGXFSZ}) {
        sigaddset(&both, signal);
        if (::signal(signal, SIG_DFL) == SIG_ERR) return "cannot restore a default disposition";
    }
    if (sigprocmask(SIG_UNBLOCK, &both, nullptr) != 0) return "cannot unblock the signals";
    return "";
}

class BrokenOutput : public ::testing::Test {
protected:
    void SetUp() override { installMainLibrary(FIXTURE_BROKEN_OUTPUT, app); }

    RunOptions options(std::vector<std::string> arguments) const {
        RunOptions o;
        o.executable = app / "ravo";
        o.argv = {o.executable.string()};
        o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
        o.env = baseEnvironment(dir.path());
        o.inChild = defaultDispositions;
        // SIGXFSZ would dump a core, were it to end the process.
        o.limits.push_back({RLIMIT_CORE, rlimit{0, 0}});
        return o;
    }

    // Standard error into a pipe whose reader has already gone.
    RunResult runIntoABrokenPipe(const std::string& mode) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        close(ends[0]);
        RunOptions o = options({mode});
        const int writeEnd = ends[1];
        o.inChild = [writeEnd] {
            if (dup2(writeEnd, 2) < 0) return std::string("cannot redirect stderr");
            return defaultDispositions();
        };
        const RunResult r = run(o);
        close(writeEnd);
        return r;
    }

    TempDir dir;
    const fs::path app = dir.path() / "app";
    const fs::path ravo = installRavo(app);
};

TEST_F(BrokenOutput, StandardErrorWhoseReaderLeftKeepsTheEntrysStatus) {
    const RunResult r = runIntoABrokenPipe("standard-error");
    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 5);
}

// The facility leaves the thread's mask and the disposition as they were.
TEST_F(BrokenOutput, TheLibrarysOwnWriteStillMeetsTheDefaultDisposition) {
    const RunResult r = runIntoABrokenPipe("own-write");
    ASSERT_EQ(r.setupError, "");
    EXPECT_FALSE(r.exited) << "status " << r.status;
    EXPECT_EQ(r.signal, SIGPIPE);
}

TEST_F(BrokenOutput, LogFilePastTheFileSizeLimitKeepsTheEntrysStatus) {
    constexpr rlim_t Limit = 16 * 1024;
    const fs::path log = dir.path() / "limited.log";
    RunOptions o = options({"file", log.string()});
    o.limits.push_back({RLIMIT_FSIZE, rlimit{Limit, Limit}});

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 5);
    // Said once, with the first lines dropped: nothing is written after them.
    EXPECT_EQ(r.err.rfind("Vostrel::Log Error ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" dropped: file size limit reached; counting until writing resumes\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(fs::file_size(log), Limit);
}

TEST_F(BrokenOutput, FifoLogFileWhoseReaderLeftKeepsTheEntrysStatus) {
    const fs::path fifo = dir.path() / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Open before ravo, so that its open finds a reader; read the first line
    // and leave.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string firstBytes;
    std::thread readAndLeave([&] {
        pollfd ready{reader, POLLIN, 0};
        if (poll(&ready, 1, 30000) == 1) {
            char chunk[256];
            const ssize_t got = read(reader, chunk, sizeof chunk);
            if (got > 0) firstBytes.assign(chunk, static_cast<std::size_t>(got));
        }
        close(reader);
    });

    const RunResult r = run(options({"fifo", fifo.string()}));
    readAndLeave.join();

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 5) << "3: the reader never left";
    EXPECT_NE(firstBytes.find("line 0 "), std::string::npos);
}

} // namespace
