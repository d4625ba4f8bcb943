// Many threads of a real main library, run by the real ravo, logging at once:
// numbered lines to each kind of output, and headers with stream insertions
// to the log file.
#include "line_check.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <string>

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
    if (where == Output::StandardErrorToAFile) o.inChild = standardErrorTo(output);

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    ASSERT_EQ(r.status, 0);
    if (where == Output::LogFile) {
        EXPECT_EQ(r.err, "");
    }
    const std::string text = where == Output::StandardErrorThroughAPipe ? r.err : readFile(output);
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
