// The sink's faults: log files that cannot be opened, and a disk that is full.
// Each test runs in a process of its own, so the sink starts unresolved.
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

namespace Log = Vostrel::Log;

// Collects what is written to file descriptor 2 while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        std::cerr.flush();
        char name[] = "/tmp/vostrel-stderr-XXXXXX";
        file_ = mkstemp(name);
        unlink(name);
        saved_ = dup(2);
        dup2(file_, 2);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        std::string out;
        char chunk[4096];
        lseek(file_, 0, SEEK_SET);
        for (ssize_t got; (got = read(file_, chunk, sizeof chunk)) > 0;)
            out.append(chunk, got);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::cerr.flush();
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    int file_ = -1;
    int saved_ = -1;
};

std::string failureLine(const std::string& path) {
    return "Vostrel::Log Error cannot open " + path + " for writing \n";
}

struct UnopenablePath {
    const char* what;
    std::string path;
};

void PrintTo(const UnopenablePath& path, std::ostream* out) {
    *out << path.what;
}

class UnopenableLogFile : public ::testing::TestWithParam<UnopenablePath> {};

// A failed setLogFile reports the path and leaves the output where it was.
TEST_P(UnopenableLogFile, ReportsOnceAndKeepsTheOutput) {
    const vostrel_test::ScratchDir directory;
    Log::setLogFile(directory.path() + "/kept.log");
    const std::string keptPath = Log::logFilePath();
    std::ostream& before = Log::stream();

    StderrCapture capture;
    Log::setLogFile(GetParam().path);
    EXPECT_EQ(capture.text(), failureLine(GetParam().path));
    EXPECT_EQ(&Log::stream(), &before);
    EXPECT_EQ(Log::logFilePath(), keptPath);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "still here";
    Log::flush();
    std::ifstream written(keptPath);
    std::string line;
    std::getline(written, line);
    EXPECT_NE(line.find("still here"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnopenableLogFile,
    ::testing::Values(UnopenablePath{"MissingDirectory", "/nonexistent-vostrel-dir/app.log"},
                      UnopenablePath{"Empty", ""}, UnopenablePath{"Directory", "/tmp"},
                      UnopenablePath{"EmbeddedNul", std::string("/tmp/app\0.log", 13)}),
    [](const auto& info) { return std::string(info.param.what); });

// The first stream() with an unopenable VOSTREL_LOG_FILE falls back to
// standard error, keeps the failed path and does not try again.
TEST(UnopenableLogFile, FromTheEnvironmentFallsBackToStandardError) {
    const std::string path = "/nonexistent-vostrel-dir/env.log";
    setenv("VOSTREL_LOG_FILE", path.c_str(), 1);
    StderrCapture capture;
    EXPECT_EQ(&Log::stream(), &std::cerr);
    EXPECT_EQ(&Log::stream(), &std::cerr);
    EXPECT_EQ(capture.text(), failureLine(path));
    EXPECT_EQ(Log::logFilePath(), path);
}

// Root ignores file modes, so the read-only file is tried by a child that has
// given up root first.
TEST(UnopenableLogFile, ReadOnlyFileAsUnprivilegedUser) {
    const vostrel_test::ScratchDir directory;
    ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
    const std::string path = directory.path() + "/read-only.log";
    std::ofstream(path) << "earlier\n";
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(77);
        if (access(path.c_str(), W_OK) == 0) _exit(77); // still allowed to write: no test
        std::ostringstream kept;
        Log::setStream(kept);
        StderrCapture capture;
        Log::setLogFile(path);
        const bool reported = capture.text() == failureLine(path);
        const bool unchanged = &Log::stream() == &kept && Log::logFilePath().empty();
        _exit(reported && unchanged ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop to an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no failure line, or the output moved";
    std::ifstream file(path);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "earlier\n");
}

// /dev/full opens fine and fails every write: logging, flushing and closing
// must go on quietly.
// Lines dropped for want of space are said once, when dropping begins; no
// line was written afterwards, so nothing says it resumed.
TEST(FullDisk, WritesFailWithOneNoteAndNoCrash) {
    struct stat info;
    if (stat("/dev/full", &info) != 0) GTEST_SKIP() << "no /dev/full";
    setenv("VOSTREL_LOG_FILE", "/dev/full", 1);
    Log::setLevel(Log::Level::Verbose, false);
    StderrCapture capture;
    ASSERT_NE(&Log::stream(), &std::cerr);
    EXPECT_EQ(Log::logFilePath(), "/dev/full");
    const std::string text(200, 'x');
    for (int i = 0; i < 5000; ++i)
        VOSTREL_LOG(Log::Level::Message, Log::Channel()) << i << text;
    Log::flush();
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "after the flush";
    Log::setStream(std::cerr); // closes the file with data still buffered
    const std::string said = capture.text();
    EXPECT_EQ(said.rfind("Vostrel::Log Error ", 0), 0u) << said;
    EXPECT_NE(said.find(" dropped: no space left on device; counting until writing resumes\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

} // namespace
