// ravo points the output at standard error while threads that the main
// library's initialiser started log to its log file: every line reaches one
// of the two outputs whole and once, and nothing uses the file it gave up.
#include "fixture_lines.h"
#include "ravo_site.h"

#include "crash_site.h"
#include "line_check.h"
#include "workload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace edges_test;
using crash_test::exitedWith;
using crash_test::howItEnded;
using ravo_test::readFile;
using threads_test::parseTimeBracket;
using threads_test::TimeBracketSize;

namespace {

using Key = std::pair<int, int>; // thread, index

// Each thread's count of lines, from the fixture's "lines <thread> <count>".
std::vector<int> loggedCounts(const std::string& report) {
    std::vector<int> counts(output_change::Threads, -1);
    std::istringstream in(report);
    std::string word;
    int thread = 0, count = 0;
    while (in >> word >> thread >> count)
        if (word == "lines" && thread >= 0 && thread < output_change::Threads)
            counts[static_cast<std::size_t>(thread)] = count;
    return counts;
}

// Takes one header of the stream channel off the front of `line`. On
// standard error, which any thread may write at any moment, another line
// may follow a header before its insertion does.
bool takeStreamHeader(std::string_view& line) {
    for (const char* level : {"Message", "Warning"}) {
        const std::string head = std::string("[") + threads_test::Prefix + "/" +
                                 output_change::StreamChannelName + " " + level + "]";
        if (line.substr(0, head.size()) == head && parseTimeBracket(line.substr(head.size()))) {
            line.remove_prefix(head.size() + TimeBracketSize);
            return true;
        }
    }
    return false;
}

std::optional<Key> payloadIn(std::string_view line) {
    int thread = -1, index = -1;
    char close = 0;
    std::istringstream in{std::string(line)};
    char open = 0, comma = 0;
    if (!(in >> open >> thread >> comma >> index >> close) || open != '{' || comma != ',' ||
        close != '}' || thread < 0 || thread >= output_change::InsertionThreads || index < 0)
        return std::nullopt;
    if (output_change::payloadOf(thread, index) != std::string(line) + "\n") return std::nullopt;
    return Key{thread, index};
}

// What the fixture's two outputs hold together.
struct Seen {
    std::map<Key, int> numbered, payloads;
    long headers = 0;
    long malformed = 0;
    std::string firstMalformed;
    long outOfOrder = 0; // lines after a later line of their thread's, in one output
    std::string firstOutOfOrder;

    void read(std::string_view text) {
        std::map<int, int> lastNumbered, lastPayload; // of each thread, in this output
        const auto inOrder = [&](std::map<int, int>& last, const Key& key) {
            const auto before = last.find(key.first);
            if (before != last.end() && before->second >= key.second && ++outOfOrder == 1)
                firstOutOfOrder = "thread " + std::to_string(key.first) + "'s " +
                                  std::to_string(key.second) + " after its " +
                                  std::to_string(before->second);
            last[key.first] = std::max(key.second, before == last.end() ? -1 : before->second);
        };
        for (std::string_view line : threads_test::splitLines(text)) {
            bool headed = false;
            while (takeStreamHeader(line)) {
                ++headers;
                headed = true;
            }
            if (line.empty() && headed) continue; // its insertion comes on a later line
            if (const auto payload = payloadIn(line)) {
                ++payloads[*payload];
                inOrder(lastPayload, *payload);
            } else if (const auto key =
                           threads_test::numberedLineOf(line, output_change::LineThreads)) {
                ++numbered[*key];
                inOrder(lastNumbered, *key);
            } else if (++malformed == 1) {
                firstMalformed = std::string(line.substr(0, 160));
            }
        }
    }
};

// Each of the `counts` lines of each thread once, and nothing else.
testing::AssertionResult holdsEveryLineOnce(const Seen& seen, const std::vector<int>& counts) {
    std::map<Key, int> numbered, payloads;
    long insertions = 0;
    for (int t = 0; t < output_change::Threads; ++t) {
        const bool isInsertion = t >= output_change::LineThreads;
        const int own = isInsertion ? t - output_change::LineThreads : t;
        for (int i = 0; i < counts[static_cast<std::size_t>(t)]; ++i)
            (isInsertion ? payloads : numbered)[{own, i}] = 1;
        if (isInsertion) insertions += counts[static_cast<std::size_t>(t)];
    }
    if (seen.malformed != 0)
        return testing::AssertionFailure()
               << seen.malformed << " lines cut or mixed, the first: " << seen.firstMalformed;
    const auto differences = [](const std::map<Key, int>& got, const std::map<Key, int>& due) {
        long lost = 0, doubled = 0, strange = 0;
        for (const auto& [key, count] : due) {
            const auto found = got.find(key);
            if (found == got.end())
                ++lost;
            else if (found->second > 1)
                ++doubled;
        }
        for (const auto& entry : got)
            strange += due.count(entry.first) ? 0 : 1;
        return std::to_string(lost) + " lost, " + std::to_string(doubled) + " doubled, " +
               std::to_string(strange) + " never logged";
    };
    if (seen.outOfOrder != 0)
        return testing::AssertionFailure()
               << seen.outOfOrder
               << " lines out of their thread's order, the first: " << seen.firstOutOfOrder;
    if (seen.numbered != numbered)
        return testing::AssertionFailure()
               << "numbered lines: " << differences(seen.numbered, numbered);
    if (seen.payloads != payloads)
        return testing::AssertionFailure()
               << "insertions: " << differences(seen.payloads, payloads);
    if (seen.headers != insertions)
        return testing::AssertionFailure()
               << seen.headers << " headers for " << insertions << " insertions";
    return testing::AssertionSuccess();
}

// The far end of a FIFO, read a few kilobytes at a time, a millisecond
// apart, on a thread of its own.
class SlowFifoReader {
public:
    explicit SlowFifoReader(const path& fifo)
        : descriptor_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (descriptor_ >= 0) reader_ = std::thread([this] { readUntilTheRunEnded(); });
    }
    ~SlowFifoReader() { received(); }
    bool isOpen() const { return descriptor_ >= 0; }
    // Everything, once the run has ended and its writers are gone.
    std::string received() {
        runEnded_ = true;
        if (reader_.joinable()) reader_.join();
        if (descriptor_ >= 0) close(descriptor_);
        descriptor_ = -1;
        return received_;
    }

private:
    void readUntilTheRunEnded() {
        // Long enough for the FIFO to fill, so that writes to it block.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char chunk[4096];
        for (;;) {
            const ssize_t got = read(descriptor_, chunk, sizeof chunk);
            if (got > 0)
                received_.append(chunk, static_cast<std::size_t>(got));
            else if (got == 0 && runEnded_) // no writer, and none to come
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int descriptor_;
    std::string received_;
    std::atomic<bool> runEnded_{false};
    std::thread reader_;
};

// How a run is made and read.
struct RunShape {
    std::vector<std::string> extra; // in the environment
    bool linesOnly = false;         // only the threads of numbered lines run
    // Standard error a pipe rather than a file. Only the facility may write
    // to it then: std::cerr's own writes of the insertion threads would cut
    // a long line on a pipe.
    bool standardErrorPipe = false;
    SlowFifoReader* fifo = nullptr; // the log file a FIFO, read by this
};

class OutputChangeByRavo : public ::testing::Test {
protected:
    // One run of the fixture: it ends well and every line it logged is in
    // one of its outputs, once and whole.
    void runAndCheck(const RunShape& shape = {}) {
        if (!shape.fifo) ravo_test::fs::remove(logFile);
        std::vector<std::string> extra = shape.extra;
        if (shape.linesOnly) extra.push_back("RAVO_FIXTURE_LINES_ONLY=1");
        RunOptions options = site.options({}, extra);
        options.env.push_back("RAVO_FIXTURE_LOG_FILE=" + logFile.string());
        if (!shape.standardErrorPipe) options.inChild = ravo_test::standardErrorTo(standardError);

        const RunResult result = ravo_test::run(options);

        const std::string errors = shape.standardErrorPipe ? result.err : readFile(standardError);
        ASSERT_EQ(howItEnded(result), exitedWith(0)) << errors.substr(0, 4000);
        const std::vector<int> counts = loggedCounts(result.out);
        const int running = shape.linesOnly ? output_change::LineThreads : output_change::Threads;
        for (int t = 0; t < running; ++t)
            ASSERT_GT(counts[static_cast<std::size_t>(t)], 0) << result.out;
        Seen seen;
        seen.read(shape.fifo ? shape.fifo->received() : readFile(logFile));
        seen.read(errors);
        EXPECT_TRUE(holdsEveryLineOnce(seen, counts));
    }

    const RavoSite site{FIXTURE_OUTPUT_CHANGE};
    const path logFile = site.file("output.log");
    const path standardError = site.file("stderr.log");
};

// The threads log while the library loads and ravo changes the output.
TEST_F(OutputChangeByRavo, KeepsEveryLineOfThreadsThatLogMeanwhile) {
    for (int run = 0; run < 20 && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        runAndCheck();
    }
}

// An initialiser that waits until its threads have logged, as one that
// starts a pool of workers which log as they start may do: a thread's first
// line must not need the loader's lock, which the loading thread holds.
TEST_F(OutputChangeByRavo, AnInitialiserMayWaitForItsThreadsFirstLines) {
    runAndCheck({{"RAVO_FIXTURE_WAIT_IN_INITIALISER=1"}});
}

// The log file a FIFO whose reader is slow, and standard error a pipe:
// ravo's change to standard error waits for the drain to the FIFO while the
// threads go on logging, and the writer's batches to the pipe, longer than
// it takes whole, meet the threads' own lines there.
TEST_F(OutputChangeByRavo, KeepsEveryLineOfThreadsThatLogToASlowFifo) {
    ASSERT_EQ(mkfifo(logFile.c_str(), 0600), 0);
    for (int run = 0; run < 12 && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        SlowFifoReader reader(logFile);
        ASSERT_TRUE(reader.isOpen());
        RunShape shape;
        shape.extra = {"RAVO_FIXTURE_WAIT_IN_INITIALISER=1"};
        shape.linesOnly = true;
        shape.standardErrorPipe = true;
        shape.fifo = &reader;
        runAndCheck(shape);
    }
}

} // namespace
