// Without a crash, in the process that logs: a severe line is in the log
// file once its statement ends, with the buffered lines before it; a
// buffered line gets there at a flush, or when its thread's buffer fills
// (and by itself soon after, which tests/threads/file_edges_test.cpp checks).
#include "crash_site.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

using namespace crash_test;
using namespace Vostrel;

namespace {

using Lines = std::vector<std::string>;

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        Log::setLevel(Log::Level::Verbose, false);
        Log::setLogFile(path.string());
    }
    Lines onDisk() const { return bodiesOf(ravo_test::readFile(path)); }

    ravo_test::TempDir dir;
    const crash_test::path path = dir.path() / "severity.log";
};

struct LevelCase {
    Log::Level level;
    bool writtenAtOnce;
};

void PrintTo(const LevelCase& levelCase, std::ostream* out) {
    *out << Log::LevelNames[static_cast<int>(levelCase.level)];
}

class LineAtLevel : public LogFile, public ::testing::WithParamInterface<LevelCase> {};

// A buffered line may be written early (the writer thread takes it within a
// tenth of a second), so only the severe ones are looked for at once.
TEST_P(LineAtLevel, IsOnDiskAtTheEndOfItsStatementWhenSevere) {
    VOSTREL_LOG(GetParam().level, Log::Channel()) << "the line";
    if (GetParam().writtenAtOnce) {
        EXPECT_EQ(onDisk(), Lines{"the line"});
    }

    Log::flush();
    EXPECT_EQ(onDisk(), Lines{"the line"});
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LineAtLevel,
    ::testing::Values(LevelCase{Log::Level::Quiet, true}, LevelCase{Log::Level::Error, true},
                      LevelCase{Log::Level::Warning, true}, LevelCase{Log::Level::Message, false},
                      LevelCase{Log::Level::Verbose, false}),
    [](const auto& info) { return Log::LevelNames[static_cast<int>(info.param.level)]; });

TEST_F(LogFile, SevereLineTakesTheBufferedLinesBeforeItInOrder) {
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "first";
    VOSTREL_LOG(Log::Level::Verbose, Log::Channel()) << "second";
    VOSTREL_LOG(Log::Level::Warning, Log::Channel()) << "third";
    EXPECT_EQ(onDisk(), (Lines{"first", "second", "third"}));
}

TEST_F(LogFile, SevereLineTakesTheLinesThatOtherThreadsBufferedBeforeIt) {
    std::thread([] { VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "from a thread"; }).join();
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "from the test";
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "severe";
    EXPECT_EQ(onDisk(), (Lines{"from a thread", "from the test", "severe"}));
}

TEST_F(LogFile, BufferedLinesGoOutWhenTheBufferFills) {
    // About 1 MiB: a thread's buffer grows up to 256 KiB and is then full.
    Lines logged;
    for (int i = 0; i < 10000; ++i) {
        logged.push_back("line " + std::to_string(i) + " " + std::string(80, 'x'));
        VOSTREL_LOG(Log::Level::Message, Log::Channel()) << logged.back();
    }
    const Lines written = onDisk();
    ASSERT_FALSE(written.empty());
    ASSERT_LE(written.size(), logged.size());
    EXPECT_EQ(written, Lines(logged.begin(), logged.begin() + written.size()));
}

} // namespace
