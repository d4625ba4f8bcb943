// Many threads of a real main library, run by the real ravo, logging at once:
// numbered lines to each kind of output, and headers with stream insertions
// to the log file.
#include "line_check.h"

#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <string>
#include <thread>

using namespace ravo_test;
using threads_test::holdsInsertionLines;
using threads_test::holdsNumberedLines;

namespace {

class ManyThreads : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home);
        installRavo(app);
        installMainLibrary(FIXTURE_WORKLOAD, app);
    }
    RunOptions options(const std::vector<std::string>& arguments) const {
        RunOptions o;
        o.executable = app / "ravo";
        o.argv = {o.executable.string()};
        o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
        o.env = baseEnvironment(home);
        return o;
    }

    TempDir dir;
    const fs::path app = dir.path() / "app";
    const fs::path home = dir.path() / "home";
    const fs::path output = dir.path() / "output.log";
};

// Standard error into a pipe that holds one page and is drained in small
// reads: a line longer than PIPE_BUF never fits at once, so the kernel
// always writes it in pieces, and the other threads' short lines wait for
// room meanwhile, ready to slip in between the pieces.
class SlowPipe {
public:
    static constexpr int Capacity = 4096;
    static constexpr std::size_t ReadSize = 512;

    SlowPipe() {
        if (pipe2(ends_, O_CLOEXEC) != 0 || fcntl(ends_[1], F_SETPIPE_SZ, Capacity) != Capacity)
            ADD_FAILURE() << "cannot make a pipe of one page: " << strerror(errno);
        reader_ = std::thread([this] {
            char chunk[ReadSize];
            for (ssize_t got; (got = read(ends_[0], chunk, sizeof chunk)) != 0;) {
                if (got > 0)
                    text_.append(chunk, static_cast<std::size_t>(got));
                else if (errno != EINTR)
                    break;
            }
        });
    }
    ~SlowPipe() {
        if (reader_.joinable()) finish();
    }
    SlowPipe(const SlowPipe&) = delete;
    SlowPipe& operator=(const SlowPipe&) = delete;

    // For RunOptions::inChild: the child's standard error is this pipe.
    std::function<std::string()> asStandardError() const {
        const int writeEnd = ends_[1];
        return [writeEnd] {
            if (dup2(writeEnd, 2) < 0)
                return "cannot redirect stderr: " + std::string(strerror(errno));
            return std::string();
        };
    }
    // Everything read, once the writers are gone.
    const std::string& finish() {
        close(ends_[1]);
        reader_.join();
        close(ends_[0]);
        return text_;
    }

private:
    int ends_[2] = {-1, -1};
    std::thread reader_;
    std::string text_;
};

constexpr int LineThreads = 16;
constexpr int LinesPerThread = 20000;

enum class Output { LogFile, StandardErrorToAFile, StandardErrorThroughAPipe };

const char* nameOf(Output output) {
    switch (output) {
    case Output::LogFile:
        return "LogFile";
    case Output::StandardErrorToAFile:
        return "StandardErrorToAFile";
    case Output::StandardErrorThroughAPipe:
        return "StandardErrorThroughAPipe";
    }
    return "?";
}

void PrintTo(Output output, std::ostream* out) {
    *out << nameOf(output);
}

class ManyThreadLines : public ManyThreads, public ::testing::WithParamInterface<Output> {};

TEST_P(ManyThreadLines, AreWholeAndInOrder) {
    const Output where = GetParam();
    std::vector<std::string> arguments = {"lines", std::to_string(LineThreads),
                                          std::to_string(LinesPerThread)};
    if (where == Output::LogFile) arguments.push_back(output.string());
    RunOptions o = options(arguments);
    SlowPipe pipe;
    if (where == Output::StandardErrorToAFile) o.inChild = standardErrorTo(output);
    if (where == Output::StandardErrorThroughAPipe) o.inChild = pipe.asStandardError();

    const RunResult r = run(o);
    const std::string& piped = pipe.finish();

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string text = where == Output::StandardErrorThroughAPipe ? piped : readFile(output);
    EXPECT_TRUE(holdsNumberedLines(text, LineThreads, LinesPerThread));
}

INSTANTIATE_TEST_SUITE_P(Outputs, ManyThreadLines,
                         ::testing::Values(Output::LogFile, Output::StandardErrorToAFile,
                                           Output::StandardErrorThroughAPipe),
                         [](const ::testing::TestParamInfo<Output>& info) {
                             return nameOf(info.param);
                         });

TEST_F(ManyThreads, HeadersAndStreamInsertionsToTheLogFileLoseNoByte) {
    const int threads = 8, lines = 5000;
    const RunResult r = run(
        options({"insertions", std::to_string(threads), std::to_string(lines), output.string()}));
    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(holdsInsertionLines(readFile(output), threads, lines));
}

} // namespace
