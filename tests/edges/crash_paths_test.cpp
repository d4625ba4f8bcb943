// The crash and termination paths where they meet their outputs at their
// worst, through the real ravo: a FIFO log whose reader stopped reading, a
// signal that lands while a drain holds a batch it took, descriptions that
// would land on a line cut short, a file-size limit lowered between two
// lines, a file that stops growing in the middle of a line, and the log file
// set again while a crash's writes are under way there.
#include "fixture_lines.h"
#include "portable_platform.h"
#include "ravo_site.h"

#include "crash_site.h"
#include "line_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace edges_test;
using crash_test::exitedWith;
using crash_test::howItEnded;
using crash_test::killedBy;
using ravo_test::readFile;

namespace {

using Clock = std::chrono::steady_clock;

RavoSite site() {
    return RavoSite(FIXTURE_CRASH_PATHS);
}

// Runs ravo and sends `signal` once the fixture says "ready".
RunResult runAndSendWhenReady(RunOptions options, int signal) {
    options.onOutput = [signal, sent = false](pid_t child, const std::string& out) mutable {
        if (!sent && out.find("ready\n") != std::string::npos) {
            sent = true;
            kill(child, signal);
        }
    };
    return ravo_test::run(options);
}

// Where the line that holds `what` starts, and whether that is where a line
// of the crash description starts: at the start of `text` or after a line
// end, with the header of an Error line.
bool startsALineOfItsOwn(const std::string& text, const std::string& what) {
    const std::size_t at = text.find(what);
    if (at == std::string::npos) return false;
    const std::size_t lineStart = text.rfind('\n', at);
    const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    return text.compare(from, 8, "[Error][") == 0;
}

// Reads a FIFO on a thread of its own, `bytesEach` every `pause` (nothing at
// all with 0), until every writer has gone.
class FifoReader {
public:
    FifoReader(const path& fifo, std::size_t bytesEach, std::chrono::milliseconds pause)
        : descriptor_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), bytesEach_(bytesEach),
          pause_(pause) {
        if (bytesEach_ > 0) thread_ = std::thread([this] { readUntilTheEnd(); });
    }
    ~FifoReader() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (descriptor_ >= 0) close(descriptor_);
    }
    bool isOpen() const { return descriptor_ >= 0; }
    // Once the writers have gone: all that came.
    std::string text() {
        if (thread_.joinable()) thread_.join();
        return text_;
    }

private:
    void readUntilTheEnd() {
        std::vector<char> buffer(bytesEach_);
        bool writerSeen = false;
        while (!stop_) {
            const ssize_t got = read(descriptor_, buffer.data(), buffer.size());
            if (got > 0) {
                writerSeen = true;
                text_.append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 && writerSeen) {
                return;
            }
            std::this_thread::sleep_for(pause_);
        }
    }

    int descriptor_;
    std::size_t bytesEach_;
    std::chrono::milliseconds pause_;
    std::atomic<bool> stop_{false};
    std::string text_;
    std::thread thread_;
};

// ------------------------------------------------- a reader that stopped ----

struct EndingSignal {
    int number;
    const char* described; // how the description names it
};

class StuckFifoLog : public ::testing::TestWithParam<EndingSignal> {};

// The drain waits for a reader that reads nothing more. The signal's handler
// gives up on the lines the drain holds and on the FIFO, says how the
// process ends on standard error, and the signal ends the process.
TEST_P(StuckFifoLog, NeverHoldsTheProcessBack) {
    const RavoSite ravo = site();
    const path fifo = ravo.file("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const FifoReader readsNothing(fifo, 0, std::chrono::milliseconds(0));
    ASSERT_TRUE(readsNothing.isOpen());

    const auto start = Clock::now();
    const RunResult result =
        runAndSendWhenReady(ravo.options({"stuck-fifo", fifo.string()}), GetParam().number);
    const auto took = Clock::now() - start;

    EXPECT_EQ(howItEnded(result), killedBy(GetParam().number)) << result.err;
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_TRUE(startsALineOfItsOwn(result.err, GetParam().described)) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, StuckFifoLog,
                         ::testing::Values(EndingSignal{SIGABRT, "Fatal signal SIGABRT (6)"},
                                           EndingSignal{SIGTERM,
                                                        "Terminating signal SIGTERM (15)"}),
                         [](const ::testing::TestParamInfo<EndingSignal>& info) {
                             return info.param.number == SIGABRT ? "Abort" : "Terminate";
                         });

// ----------------------------------------------- a batch taken, unwritten ----

// The log up to the description of the ending.
std::string beforeTheEnding(const std::string& log) {
    const std::size_t ending = log.find("Terminating signal ");
    if (ending == std::string::npos) return log;
    const std::size_t lineStart = log.rfind('\n', ending);
    return log.substr(0, lineStart == std::string::npos ? 0 : lineStart + 1);
}

// SIGTERM lands on the main thread, mostly in its own drains, which wait for
// the FIFO's slow reader, while the workers log: whatever a drain had taken
// is in the log, so that each thread's lines run from its first with no hole.
TEST(SignalInADrain, WritesTheBatchItTook) {
    const RavoSite ravo = site();
    for (int run = 0; run < 10 && !HasFailure(); ++run) {
        const path fifo = ravo.file("log" + std::to_string(run) + ".fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        FifoReader slow(fifo, 4096, std::chrono::milliseconds(1));
        ASSERT_TRUE(slow.isOpen());
        const RunResult result =
            runAndSendWhenReady(ravo.options({"drain-on-main", fifo.string()}), SIGTERM);
        ASSERT_EQ(howItEnded(result), killedBy(SIGTERM)) << result.err;
        std::vector<int> counts;
        EXPECT_TRUE(threads_test::holdsNumberedPrefixes(beforeTheEnding(slow.text()),
                                                        crash_paths::DrainWorkers + 1, counts))
            << "run " << run;
    }
}

// -------------------------------------------------------- a cut line ----

class LongLineOnStandardError : public ::testing::TestWithParam<EndingSignal> {};

// Standard error is the harness's pipe, and a thread writes 200 KB lines to
// it: the signal lands in the middle of one, and its line starts a line of
// its own.
TEST_P(LongLineOnStandardError, TheSignalsLineStartsALineOfItsOwn) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "without __fpending, a line to standard error takes the stream's road, where a failed "
        "write leaves std::cerr failed and a long line is the stream's to cut");
    const RavoSite ravo = site();
    for (int run = 0; run < 10 && !HasFailure(); ++run) {
        const RunResult result =
            runAndSendWhenReady(ravo.options({"long-lines-to-stderr"}), GetParam().number);
        ASSERT_EQ(howItEnded(result), killedBy(GetParam().number));
        EXPECT_TRUE(startsALineOfItsOwn(result.err, GetParam().described))
            << "run " << run << ": "
            << result.err.substr(result.err.find(GetParam().described) - 40, 120);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, LongLineOnStandardError,
                         ::testing::Values(EndingSignal{SIGTERM, "Terminating signal SIGTERM (15)"},
                                           EndingSignal{SIGINT, "Terminating signal SIGINT (2)"}),
                         [](const ::testing::TestParamInfo<EndingSignal>& info) {
                             return info.param.number == SIGTERM ? "Terminate" : "Interrupt";
                         });

// A thread's drain waits part-way through a 10 KB line for the FIFO's slow
// reader when SIGABRT lands on it: the line is finished, and the
// description follows on lines of its own.
TEST(SignalInADrainCutShort, FinishesTheLineBeforeTheDescription) {
    const RavoSite ravo = site();
    for (int run = 0; run < 5 && !HasFailure(); ++run) {
        const path fifo = ravo.file("log" + std::to_string(run) + ".fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        FifoReader slow(fifo, 4096, std::chrono::milliseconds(2));
        ASSERT_TRUE(slow.isOpen());
        const RunResult result =
            runAndSendWhenReady(ravo.options({"slow-fifo", fifo.string()}), SIGABRT);
        ASSERT_EQ(howItEnded(result), killedBy(SIGABRT)) << result.err;
        const std::string text = slow.text();
        const std::string fatal = "Fatal signal SIGABRT (6)";
        ASSERT_TRUE(startsALineOfItsOwn(text, fatal)) << "run " << run;
        const crash_test::LogLines lines = crash_test::splitLines(text.substr(0, text.find(fatal)));
        for (std::size_t i = 0; i + 1 < lines.whole.size(); ++i) {
            const std::string body = crash_test::bodyOf(lines.whole[i]);
            ASSERT_EQ(body, crash_paths::fifoLine(static_cast<int>(i))) << "run " << run;
        }
    }
}

// ---------------------------------------------------- file-size limits ----

// RLIMIT_FSIZE lowered to the output's size right after a line was written
// there: the next line fails, quietly, and the process lives on.
TEST(FileSizeLimitLowered, BetweenTwoLinesNeverEndsTheProcess) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "without __fpending, a line to standard error takes the stream's road, where a failed "
        "write leaves std::cerr failed and a long line is the stream's to cut");
    const RavoSite ravo = site();
    {
        const path log = ravo.file("limited.log");
        const RunResult result = ravo_test::run(ravo.options({"lower-file-limit", log.string()}));
        EXPECT_EQ(howItEnded(result), exitedWith(0)) << "to the log file: " << result.err;
        EXPECT_NE(readFile(log).find("below the limit 4\n"), std::string::npos);
    }
    {
        const path err = ravo.file("stderr.txt");
        RunOptions options = ravo.options({"lower-file-limit", "-"});
        options.inChild = ravo_test::standardErrorTo(err);
        const RunResult result = ravo_test::run(options);
        EXPECT_EQ(howItEnded(result), exitedWith(0)) << "to standard error: " << readFile(err);
        EXPECT_NE(readFile(err).find("below the limit 4\n"), std::string::npos);
    }
}

// The file stops growing in the middle of a line for a while (RLIMIT_FSIZE
// stands in for a full disk): the cut line gets its line end before the
// next line, and standard error says once that lines were dropped, and once
// that writing resumed, with how many. The same when the program sets the
// file in use again meanwhile: the line is still cut.
class FileStopsGrowing : public ::testing::TestWithParam<const char*> {};

TEST_P(FileStopsGrowing, EndsTheCutLineAndSaysHowManyWereDropped) {
    const RavoSite ravo = site();
    const path log = ravo.file("full.log");
    const RunResult result =
        ravo_test::run(ravo.options({"file-stops-growing", log.string(), GetParam()}));
    ASSERT_EQ(howItEnded(result), exitedWith(0)) << result.err;

    const crash_test::LogLines lines = crash_test::splitLines(readFile(log));
    EXPECT_EQ(lines.cut, "");
    int cut = 0, whole = 0, next = 0;
    for (const std::string& line : lines.whole) {
        const std::string body = crash_test::bodyOf(line);
        if (line.rfind("[Message][", 0) == 0 && body.rfind("growing line ", 0) == 0 &&
            body.find("[Message][") == std::string::npos) {
            const int number = std::stoi(body.substr(13));
            if (body == crash_paths::growingLine(number)) {
                EXPECT_GE(number, next) << "out of order: " << body;
                next = number + 1;
                ++whole;
                continue;
            }
        }
        ++cut;
        EXPECT_LE(cut, 1) << "a cut line: " << line.substr(0, 200);
        EXPECT_EQ(line.find("[Message][", 1), std::string::npos)
            << "a line glued onto a cut one: " << line.substr(0, 200);
    }
    EXPECT_GT(whole, 300); // those after the limit was lifted, at least

    const std::string began = " dropped: file size limit reached; counting until writing resumes\n";
    const std::string resumed = "Vostrel::Log Error writing resumed after ";
    EXPECT_EQ(result.err.rfind("Vostrel::Log Error ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(began), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(resumed), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Changes, FileStopsGrowing, ::testing::Values("none", "set-again"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "none" ? "None" : "SetAgain";
                         });

// ------------------------------------------ the file set again meanwhile ----

// Where `text` holds an empty line, or npos.
std::size_t emptyLineIn(const std::string& text) {
    if (text.rfind('\n', 0) == 0) return 0;
    const std::size_t at = text.find("\n\n");
    return at == std::string::npos ? at : at + 1;
}

// A thread sets the log file it is already on, again and again, while the
// abort's handler writes the pending long lines and the description without
// the write lock: each change finds the file in the middle of a write, and
// adds no line end of its own there.
TEST(SameFileSetAgain, DuringTheCrashWritesAddsNoEmptyLine) {
    const RavoSite ravo = site();
    for (int run = 0; run < 10 && !HasFailure(); ++run) {
        const path log = ravo.file("again" + std::to_string(run) + ".log");
        const RunResult result = ravo_test::run(ravo.options({"same-file-again", log.string()}));
        ASSERT_EQ(howItEnded(result), killedBy(SIGABRT)) << result.err;
        const std::string text = readFile(log);
        ASSERT_TRUE(startsALineOfItsOwn(text, "Fatal signal SIGABRT (6)")) << "run " << run;
        const std::size_t empty = emptyLineIn(text);
        EXPECT_EQ(empty, std::string::npos)
            << "run " << run << ", an empty line after: "
            << text.substr(empty > 200 ? empty - 200 : 0, std::min<std::size_t>(empty, 200));
    }
}

// ------------------------------------ a handler that lets the process go on ----

struct ReturningHandler {
    const char* signal; // the program's argument
    std::string seen;   // what its handler saw
};

class HandlerFoundAtInstallation : public ::testing::TestWithParam<ReturningHandler> {};

// The program's own handler, installed before the facility's, returns: it
// saw the signal as the kernel gave it, the facility's handler is still
// there, and every line logged afterwards reaches the log file.
TEST_P(HandlerFoundAtInstallation, ThatReturnsLetsTheProcessAndItsLogGoOn) {
    const crash_test::CrashSite program = crash_test::CrashSite::alone(RETURNING_HANDLERS);

    const RunResult result = program.run({GetParam().signal});

    ASSERT_EQ(howItEnded(result), exitedWith(0)) << result.err;
    EXPECT_EQ(result.out, GetParam().seen + " kept=yes\n");
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i)
        expected.push_back("before " + std::to_string(i));
    for (int i = 0; i < 10; ++i)
        expected.push_back("after " + std::to_string(i));
    EXPECT_EQ(crash_test::bodiesOf(program.logText()), expected);
}

INSTANTIATE_TEST_SUITE_P(Handlers, HandlerFoundAtInstallation,
                         ::testing::Values(
                             // kill(2) from its own process: SI_USER, not the SI_TKILL of a raise.
                             ReturningHandler{"sigterm", "code=" + std::to_string(SI_USER) +
                                                             " sender=self address=other"},
                             ReturningHandler{"sigsegv", "code=" + std::to_string(SEGV_ACCERR) +
                                                             " sender=other address=fault"}),
                         [](const ::testing::TestParamInfo<ReturningHandler>& info) {
                             return std::string(info.param.signal);
                         });

} // namespace
