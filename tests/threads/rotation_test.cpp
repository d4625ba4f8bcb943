// The log file's size cap and rotation, in the test's own process, on the
// real file system: threads logging across many rotations, the renamed
// files kept, a file at its cap when it is opened, another process's
// rotation of the same path, and the environment's word.
#include "line_check.h"
#include "rotated_files.h"
#include "standard_error_file.h"
#include "workload.h"

#include "harness.h"

#include <vostrel/log.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace threads_test;
using ravo_test::readFile;
using ravo_test::TempDir;
using ravo_test::writeFile;
namespace fs = std::filesystem;
namespace Log = Vostrel::Log;

namespace {

// "[Error][YYYY/MM/DD:hh:mm:ss] line NN\n": 37 bytes, so that a cap of 80
// holds two of them.
constexpr std::uint64_t TwoLines = 80;

void logShortLine(int number) {
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "line " << number;
}

// What follows the header of each line of `text`.
std::vector<std::string> bodies(const std::string& text) {
    std::vector<std::string> found;
    for (std::string_view line : splitLines(text)) {
        const std::size_t end = line.find("] ");
        found.emplace_back(end == std::string_view::npos ? line : line.substr(end + 2));
    }
    return found;
}

using Bodies = std::vector<std::string>;

} // namespace

// Every line once, whole and in its thread's order over the files read
// oldest first; each renamed file within the cap (or one line alone) and
// ended by a line end.
TEST(Rotation, SixteenThreadsLoseCutAndDoubleNoLineAcrossTheFiles) {
    const TempDir dir;
    const fs::path log = dir.path() / "vostrel.log";
    constexpr std::uint64_t Limit = 16 * 1024;
    constexpr int Threads = 16, Lines = 1500;
    Log::setLogFileLimit(Limit, 1000);
    const Channel worker = setUpWorkerChannel();
    Log::setLogFile(log.string());
    runThreads(Threads, [&](int thread) { logNumberedLines(worker, thread, Lines); });
    Log::flush();

    const std::vector<fs::path> files = rotatedFiles(log);
    ASSERT_GT(files.size(), 50u);
    EXPECT_TRUE(holdsNumberedLines(rotatedLogText(log), Threads, Lines));
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        const std::string text = contentOf(files[i]);
        ASSERT_FALSE(text.empty()) << files[i];
        EXPECT_EQ(text.back(), '\n') << files[i];
        EXPECT_TRUE(text.size() <= Limit || std::count(text.begin(), text.end(), '\n') == 1)
            << files[i] << " holds " << text.size() << " bytes";
    }
}

// Ten lines, two to a file: the newest at the path, the older ones renamed
// up to the number kept.
TEST(Rotation, KeepsTheNewestFilesNumberedFromTheNewest) {
    struct Case {
        unsigned keep;
        std::vector<Bodies> expected; // oldest first
    };
    const Case cases[] = {
        {0, {{"line 18", "line 19"}}},
        {1, {{"line 16", "line 17"}, {"line 18", "line 19"}}},
        {3,
         {{"line 12", "line 13"},
          {"line 14", "line 15"},
          {"line 16", "line 17"},
          {"line 18", "line 19"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("keep " + std::to_string(c.keep));
        const TempDir dir;
        const fs::path log = dir.path() / "vostrel.log";
        Log::setLogFileLimit(TwoLines, c.keep);
        Log::setLogFile(log.string());
        for (int number = 10; number < 20; ++number)
            logShortLine(number);
        std::vector<Bodies> found;
        for (const fs::path& file : rotatedFiles(log))
            found.push_back(bodies(contentOf(file)));
        EXPECT_EQ(found, c.expected);
        EXPECT_FALSE(fs::exists(numberedFile(log, static_cast<int>(c.keep) + 1)));
        Log::setStream(std::cerr);
    }
}

// A line longer than the cap gets a file of its own, whole.
TEST(Rotation, ALineLongerThanTheCapGoesWholeIntoAFileOfItsOwn) {
    const TempDir dir;
    const fs::path log = dir.path() / "vostrel.log";
    Log::setLogFileLimit(TwoLines, 3);
    Log::setLogFile(log.string());
    logShortLine(10);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << std::string(200, 'x');
    logShortLine(11);
    std::vector<Bodies> found;
    for (const fs::path& file : rotatedFiles(log))
        found.push_back(bodies(contentOf(file)));
    EXPECT_EQ(found, (std::vector<Bodies>{{"line 10"}, {std::string(200, 'x')}, {"line 11"}}));
}

// A file at or past the cap when it is opened is renamed before the first
// line; one below it takes lines until the cap.
TEST(Rotation, AFileAtItsCapWhenOpenedIsRenamedFirst) {
    struct Case {
        std::size_t held; // bytes in the file before the open
        bool renamed;
    };
    for (const Case c : {Case{40, false}, Case{80, true}, Case{500, true}}) {
        SCOPED_TRACE(std::to_string(c.held) + " bytes held");
        const TempDir dir;
        const fs::path log = dir.path() / "vostrel.log";
        const std::string held = std::string(c.held - 1, 'o') + "\n";
        writeFile(log, held);
        Log::setLogFileLimit(TwoLines, 3);
        Log::setLogFile(log.string());
        logShortLine(10);
        if (c.renamed) {
            EXPECT_EQ(readFile(numberedFile(log, 1)), held);
            EXPECT_EQ(bodies(readFile(log)), Bodies{"line 10"});
        } else {
            EXPECT_FALSE(fs::exists(numberedFile(log, 1)));
            EXPECT_EQ(bodies(readFile(log)), (Bodies{std::string(c.held - 1, 'o'), "line 10"}));
        }
        Log::setStream(std::cerr);
    }
}

// Another process rotated the path first: this one writes on to the
// renamed file until its own cap comes, then opens the newer file at the
// path rather than rename it too.
TEST(Rotation, AfterAnotherProcessRenamedThePathItsFileIsJoinedNotRenamed) {
    const TempDir dir;
    const fs::path log = dir.path() / "vostrel.log";
    Log::setLogFileLimit(TwoLines, 3);
    Log::setLogFile(log.string());
    logShortLine(10);
    fs::rename(log, numberedFile(log, 1));
    writeFile(log, "other\n");
    logShortLine(11);
    logShortLine(12);
    EXPECT_EQ(bodies(readFile(numberedFile(log, 1))), (Bodies{"line 10", "line 11"}));
    EXPECT_EQ(bodies(readFile(log)), (Bodies{"other", "line 12"}));
    EXPECT_FALSE(fs::exists(numberedFile(log, 2)));
}

// The variables, where set, win over the call; a value they do not take is
// said on standard error, naming the variable and what it takes.
TEST(Rotation, TheEnvironmentWinsOverTheCall) {
    const TempDir dir;
    const fs::path log = dir.path() / "vostrel.log";
    setenv("VOSTREL_LOG_FILE_LIMIT", "80", 1);
    setenv("VOSTREL_LOG_FILE_KEEP", "1", 1);
    Log::setLogFileLimit(1 << 20, 5);
    Log::setLogFile(log.string());
    for (int number = 10; number < 16; ++number)
        logShortLine(number);
    EXPECT_EQ(bodies(readFile(log)), (Bodies{"line 14", "line 15"}));
    EXPECT_EQ(bodies(readFile(numberedFile(log, 1))), (Bodies{"line 12", "line 13"}));
    EXPECT_FALSE(fs::exists(numberedFile(log, 2)));
}

TEST(Rotation, ValuesTheVariablesDoNotTakeAreSaidAndLeaveNoCap) {
    const TempDir dir;
    const fs::path log = dir.path() / "vostrel.log";
    setenv("VOSTREL_LOG_FILE_LIMIT", "64MB", 1);
    setenv("VOSTREL_LOG_FILE_KEEP", "-1", 1);
    {
        const StandardErrorInFile captured((dir.path() / "stderr").string());
        Log::setLogFile(log.string());
        for (int number = 10; number < 16; ++number)
            logShortLine(number);
    }
    EXPECT_FALSE(fs::exists(numberedFile(log, 1)));
    EXPECT_EQ(bodies(readFile(log)).size(), 6u);
    const std::vector<std::string_view> said = [&] {
        static std::string text;
        text = readFile(dir.path() / "stderr");
        return splitLines(text);
    }();
    ASSERT_EQ(said.size(), 2u) << readFile(dir.path() / "stderr");
    EXPECT_NE(said[0].find("VOSTREL_LOG_FILE_LIMIT='64MB'"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("K, M or G"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("VOSTREL_LOG_FILE_KEEP='-1'"), std::string::npos) << said[1];
    EXPECT_NE(said[1].find("0 to 1000"), std::string::npos) << said[1];
}
