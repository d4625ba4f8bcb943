// The log file's descriptor is the facility's alone: a program that the
// process execs afterwards holds none on it, however the file was opened.
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

namespace Log = Vostrel::Log;

// What `ls -l /proc/self/fd` says in a program exec'd from a child of this
// process: one line per descriptor it holds, with its target.
std::string descriptorsOfAnExecdProgram() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "pipe2 failed";
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        dup2(out[1], 1);
        execl("/bin/ls", "ls", "-l", "/proc/self/fd/", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string listing;
    char chunk[4096];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        listing.append(chunk, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return listing;
}

// A second file switched to takes the first one's descriptor number.
enum class Opened { BySetLogFile, FromTheEnvironment, InTheFirstFilesPlace };

const char* nameOf(Opened opened) {
    switch (opened) {
    case Opened::BySetLogFile:
        return "BySetLogFile";
    case Opened::FromTheEnvironment:
        return "FromTheEnvironment";
    case Opened::InTheFirstFilesPlace:
        break;
    }
    return "InTheFirstFilesPlace";
}

void PrintTo(Opened opened, std::ostream* out) {
    *out << nameOf(opened);
}

class LogFileDescriptor : public ::testing::TestWithParam<Opened> {};

TEST_P(LogFileDescriptor, IsNotInheritedAcrossExec) {
    const vostrel_test::ScratchDir directory;
    const std::string path = directory.file("app.log");
    const std::string inherited = directory.file("inherited.txt");
    const std::string first = directory.file("first.log");
    if (GetParam() == Opened::FromTheEnvironment) setenv("VOSTREL_LOG_FILE", path.c_str(), 1);
    if (GetParam() == Opened::InTheFirstFilesPlace) {
        Log::setLogFile(first);
        VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "first";
    }
    if (GetParam() != Opened::FromTheEnvironment) Log::setLogFile(path);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "opened";
    ASSERT_TRUE(vostrel_test::isOpenInThisProcess(path));
    // A descriptor opened without O_CLOEXEC, to show that the listing sees one.
    const int kept = open(inherited.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(kept, 0);

    const std::string listing = descriptorsOfAnExecdProgram();
    close(kept);

    ASSERT_NE(listing.find(inherited), std::string::npos) << listing;
    EXPECT_EQ(listing.find(path), std::string::npos) << listing;
    EXPECT_EQ(listing.find(first), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Opens, LogFileDescriptor,
                         ::testing::Values(Opened::BySetLogFile, Opened::FromTheEnvironment,
                                           Opened::InTheFirstFilesPlace),
                         [](const ::testing::TestParamInfo<Opened>& info) {
                             return std::string(nameOf(info.param));
                         });

} // namespace
