// The log file's descriptor is not the facility's alone: a program closes
// the descriptors it did not open (a daemon's sweep), or puts a file of its
// own on the log's number. The log's lines never go into the program's
// file, nor the program's into the log, and none is lost: the log file is
// opened again by its path, or its lines go to standard error, which is told
// so once. Each test runs in a process of its own.
#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace Log = Vostrel::Log;
namespace fs = std::filesystem;

class Directory {
public:
    Directory() {
        char name[] = "/tmp/vostrel-borrowed-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~Directory() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// The descriptor that holds `path`, found as a program that looks would
// find it; -1 when none does.
int descriptorOf(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return -1;
    for (int descriptor = 3; descriptor < 1024; ++descriptor) {
        struct stat held {};
        if (fstat(descriptor, &held) == 0 && held.st_dev == file.st_dev &&
            held.st_ino == file.st_ino)
            return descriptor;
    }
    return -1;
}

// What a daemon does as it starts.
void closeEveryDescriptorAboveStandardError() {
    for (int descriptor = 3; descriptor < 1024; ++descriptor)
        close(descriptor);
}

// Fills the numbers from 3 to below `number`, so that the next open gets it.
void holdNumbersBelow(int number) {
    if (number <= 3) return;
    const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int below = placeholder + 1; below < number; ++below)
        dup2(placeholder, below);
}

// The program's own file at `number`, as the next open() after the sweep
// would give it, or as dup2 puts it there.
int openDataFileAt(const std::string& path, int number) {
    const int data = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (data == number || data < 0) return data;
    dup2(data, number);
    close(data);
    return number;
}

void writeData(int descriptor, int from, int to) {
    for (int i = from; i < to; ++i) {
        const std::string line = "data " + std::to_string(i) + "\n";
        ASSERT_EQ(write(descriptor, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
}

std::string dataLines(int from, int to) {
    std::string lines;
    for (int i = from; i < to; ++i)
        lines += "data " + std::to_string(i) + "\n";
    return lines;
}

// Message lines, which wait for the writer thread, then a flush.
void logLines(const std::string& what, int lines) {
    for (int i = 0; i < lines; ++i)
        VOSTREL_LOG(Log::Level::Message, Log::Channel()) << what << " " << i;
    Log::flush();
}

// How the program takes the log's number.
enum class Takeover { SweepThenOpen, Dup2Over };

class ProgramTakesTheNumber : public ::testing::TestWithParam<Takeover> {};

// Its data file gets its own lines alone, before and after a later
// setLogFile, and the log files get every log line.
TEST_P(ProgramTakesTheNumber, NeitherFileGetsTheOthersLines) {
    Directory dir;
    const std::string log = dir.file("first.log"), second = dir.file("second.log"),
                      data = dir.file("data");
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(log);
    logLines("before", 10);
    const int number = descriptorOf(log);
    ASSERT_GE(number, 3);

    if (GetParam() == Takeover::SweepThenOpen) closeEveryDescriptorAboveStandardError();
    const int program = openDataFileAt(data, number);
    ASSERT_EQ(program, number);
    logLines("after", 30);
    writeData(program, 0, 5);
    Log::setLogFile(second);
    logLines("second", 10);
    writeData(program, 5, 10);

    EXPECT_EQ(readFile(data), dataLines(0, 10));
    const std::string first = readFile(log);
    EXPECT_EQ(count(first, "] before "), 10u);
    EXPECT_EQ(count(first, "] after "), 30u);
    EXPECT_EQ(count(first, "data"), 0u);
    EXPECT_EQ(count(readFile(second), "] second "), 10u);
    EXPECT_EQ(count(readFile(second), "data"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramTakesTheNumber,
                         ::testing::Values(Takeover::SweepThenOpen, Takeover::Dup2Over),
                         [](const auto& info) {
                             return info.param == Takeover::SweepThenOpen ? "SweepThenOpen"
                                                                          : "Dup2Over";
                         });

// A crash after the program took the number: the crash writer, which cannot
// open files again, writes the pending lines to standard error instead.
TEST(ProgramTakesTheNumber, ACrashWritesNothingIntoItsFile) {
    Directory dir;
    const std::string log = dir.file("crash.log"), data = dir.file("data");
    EXPECT_EXIT(
        {
            Log::installCrashHandlers();
            Log::setLevel(Log::Level::Message, false);
            Log::setLogFile(log);
            logLines("before", 3);
            const int number = descriptorOf(log);
            closeEveryDescriptorAboveStandardError();
            openDataFileAt(data, number);
            for (int i = 0; i < 5; ++i)
                VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "pending " << i;
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "pending 4\n(.|\n)*Fatal signal SIGABRT");
    EXPECT_EQ(readFile(data), "");
    EXPECT_EQ(count(readFile(log), "] before "), 3u);
}

// After the sweep, the next log file's open gets the number back: it is the
// new log file's, and stays open.
TEST(ProgramClosesTheNumber, TheNextLogFileMayGetItBack) {
    Directory dir;
    const std::string log = dir.file("first.log"), second = dir.file("second.log");
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(log);
    logLines("before", 3);
    const int number = descriptorOf(log);
    closeEveryDescriptorAboveStandardError();
    holdNumbersBelow(number);
    Log::setLogFile(second);
    EXPECT_EQ(descriptorOf(second), number);
    logLines("second", 10);
    EXPECT_EQ(count(readFile(second), "] second "), 10u);
}

// The path opens no more: the lines go to standard error, which is told
// why once.
TEST(ProgramClosesTheNumber, WithThePathGoneLinesGoToStandardError) {
    Directory dir;
    const fs::path gone = dir.path() / "gone";
    fs::create_directory(gone);
    const std::string log = (gone / "first.log").string();
    const std::string errors = dir.file("stderr");
    // Made while the log file exists, so that it cannot be given the inode
    // that the log file frees (a file system may hand it on at once), which
    // would make it look like the log file to the facility.
    std::ofstream(errors).flush();
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(log);
    logLines("before", 3);
    closeEveryDescriptorAboveStandardError();
    fs::remove_all(gone);
    const int saved = dup(STDERR_FILENO);
    const int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(errorFile, STDERR_FILENO);
    logLines("after", 10);
    logLines("later", 10);
    dup2(saved, STDERR_FILENO);

    const std::string text = readFile(errors);
    EXPECT_EQ(count(text, "] after "), 10u) << text;
    EXPECT_EQ(count(text, "] later "), 10u);
    EXPECT_EQ(count(text, "Vostrel::Log Error the descriptor of " + log +
                              " was closed or given another file, and the file cannot be opened "
                              "again; its lines go to standard error\n"),
              1u)
        << text;
}

} // namespace
