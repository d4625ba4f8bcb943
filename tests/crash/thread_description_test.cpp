// Every thread of a main library described under the real ravo: at a crash,
// at SIGQUIT and when the library asks; the frames named so that addr2line
// takes them as they are, and each module once with its build-id.
#include "crash_site.h"
#include "emulation.h"
#include "portable_platform.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>

using namespace crash_test;

namespace {

struct FrameLine {
    int index;
    std::uint64_t address;
    std::string function; // empty: none named
    std::string module;   // empty: "(?)"
    std::uint64_t moduleOffset;
};

struct ThreadLines {
    long id;
    std::string name;
    bool answering;
    std::vector<FrameLine> frames;
};

// A description's bodies, parsed: its first line and the first thread's
// frames, the other threads, the modules, and any line that fits none.
struct Description {
    std::string first;
    std::vector<FrameLine> frames;
    std::vector<ThreadLines> threads;
    std::vector<std::pair<std::string, std::string>> modules; // path, build-id
    std::vector<std::string> notDescribed;                    // "N more threads ..."
    std::vector<std::string> strays;
};

// Reads `text` at `at` while it is one of `digits`; false when none is.
bool readDigits(const std::string& text, std::size_t& at, const char* digits, std::string& read) {
    const std::size_t end = text.find_first_not_of(digits, at);
    read = text.substr(at, (end == std::string::npos ? text.size() : end) - at);
    at += read.size();
    return !read.empty();
}

bool readText(const std::string& text, std::size_t& at, const std::string& expected) {
    if (text.compare(at, expected.size(), expected) != 0) return false;
    at += expected.size();
    return true;
}

constexpr const char* Decimal = "0123456789";
constexpr const char* Hex = "0123456789abcdef";

// "<name>+0x<hex>" from `text`, the offset after the last "+0x".
bool splitOffset(const std::string& text, std::string& name, std::uint64_t& offset) {
    const std::size_t plus = text.rfind("+0x");
    if (plus == std::string::npos || plus + 3 == text.size() ||
        text.find_first_not_of(Hex, plus + 3) != std::string::npos)
        return false;
    name = text.substr(0, plus);
    offset = std::stoull(text.substr(plus + 3), nullptr, 16);
    return true;
}

// "#<index> 0x<16 hex digits>[ <function>+0x<hex>] (<module>+0x<hex>|?)"
std::optional<FrameLine> parseFrame(const std::string& body) {
    std::size_t at = 0;
    std::string index, address;
    if (!readText(body, at, "#") || !readDigits(body, at, Decimal, index) ||
        !readText(body, at, " 0x") || !readDigits(body, at, Hex, address) || address.size() != 16)
        return std::nullopt;
    const std::size_t open = body.rfind(" (");
    if (open == std::string::npos || open < at || body.back() != ')') return std::nullopt;
    FrameLine frame{std::stoi(index), std::stoull(address, nullptr, 16), "", "", 0};
    const std::string inParenthesis = body.substr(open + 2, body.size() - open - 3);
    if (inParenthesis != "?" && !splitOffset(inParenthesis, frame.module, frame.moduleOffset))
        return std::nullopt;
    if (open > at) {
        std::uint64_t functionOffset = 0;
        if (body[at] != ' ' ||
            !splitOffset(body.substr(at + 1, open - at - 1), frame.function, functionOffset))
            return std::nullopt;
    }
    return frame;
}

// "Thread <id>[ \"<name>\"][ not answering]"
std::optional<ThreadLines> parseThread(const std::string& body) {
    std::size_t at = 0;
    std::string id;
    if (!readText(body, at, "Thread ") || !readDigits(body, at, Decimal, id)) return std::nullopt;
    ThreadLines thread{std::stol(id), "", true, {}};
    if (readText(body, at, " \"")) {
        const std::size_t close = body.find('"', at);
        if (close == std::string::npos) return std::nullopt;
        thread.name = body.substr(at, close - at);
        at = close + 1;
    }
    if (readText(body, at, " not answering")) thread.answering = false;
    if (at != body.size()) return std::nullopt;
    return thread;
}

// "Module <path> build-id <hex>|unknown"
std::optional<std::pair<std::string, std::string>> parseModule(const std::string& body) {
    std::size_t at = 0;
    const std::size_t tag = body.rfind(" build-id ");
    if (!readText(body, at, "Module ") || tag == std::string::npos || tag < at) return std::nullopt;
    const std::string id = body.substr(tag + 10);
    if (id.empty() || (id != "unknown" && id.find_first_not_of(Hex) != std::string::npos))
        return std::nullopt;
    return std::make_pair(body.substr(at, tag - at), id);
}

Description parseDescription(const std::vector<std::string>& ending) {
    Description description;
    if (ending.empty()) return description;
    description.first = ending[0];
    for (std::size_t i = 1; i < ending.size(); ++i) {
        const std::string& body = ending[i];
        if (const std::optional<FrameLine> frame = parseFrame(body)) {
            (description.threads.empty() ? description.frames : description.threads.back().frames)
                .push_back(*frame);
        } else if (const std::optional<ThreadLines> thread = parseThread(body)) {
            description.threads.push_back(*thread);
        } else if (const auto module = parseModule(body)) {
            description.modules.push_back(*module);
        } else if (body.find(" more threads not described") != std::string::npos) {
            description.notDescribed.push_back(body);
        } else {
            description.strays.push_back(body);
        }
    }
    return description;
}

Description describedIn(const std::string& logText) {
    return parseDescription(splitAtEnding(bodiesOf(logText)).ending);
}

const std::string Library = "libcorven-15.2.3.dylib";

bool inLibrary(const FrameLine& frame) {
    return frame.module.size() > Library.size() &&
           frame.module.compare(frame.module.size() - Library.size(), Library.size(), Library) == 0;
}

// The frame that names `function` exactly, if any.
const FrameLine* frameNaming(const std::vector<FrameLine>& frames, const std::string& function) {
    const auto found = std::find_if(frames.begin(), frames.end(),
                                    [&](const FrameLine& f) { return f.function == function; });
    return found == frames.end() ? nullptr : &*found;
}

std::string framesText(const std::vector<FrameLine>& frames) {
    std::string text;
    for (const FrameLine& frame : frames)
        text += "\n  #" + std::to_string(frame.index) + " " + frame.function + " (" + frame.module +
                ")";
    return text;
}

// Each thread's frames are numbered from 0 without a gap.
void expectNumbered(const std::vector<FrameLine>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].index, static_cast<int>(i)) << framesText(frames);
}

const std::vector<std::string> WorkerNames = {"worker-1", "worker-2", "worker-3"};
const char* const WaitForJob = "crash_threads::waitForJob(int)";
const char* const RunWorker = "crash_threads::runWorker(int)";

// Every worker named, answering, and standing in waitForJob called from
// runWorker; each thread's frames numbered, and no line out of place.
void expectWorkersDescribed(const Description& description) {
    EXPECT_TRUE(description.strays.empty()) << description.strays.front();
    for (const std::string& name : WorkerNames) {
        const auto worker =
            std::find_if(description.threads.begin(), description.threads.end(),
                         [&](const ThreadLines& thread) { return thread.name == name; });
        ASSERT_NE(worker, description.threads.end()) << name << " not described";
        EXPECT_TRUE(worker->answering) << name;
        const FrameLine* waiting = frameNaming(worker->frames, WaitForJob);
        const FrameLine* running = frameNaming(worker->frames, RunWorker);
        ASSERT_TRUE(waiting && running) << name << framesText(worker->frames);
        EXPECT_EQ(running->index, waiting->index + 1) << name << framesText(worker->frames);
        EXPECT_TRUE(inLibrary(*waiting)) << waiting->module;
    }
    // Every thread answers but the one that blocks every signal; the
    // facility's own writer thread among them.
    for (const ThreadLines& thread : description.threads) {
        // qemu-user's own thread, which the kernel lists among the program's
        // and which takes no signal of the program's.
        if (emulation::underEmulation() && !thread.answering && thread.name != "blocker") continue;
        EXPECT_EQ(thread.answering, thread.name != "blocker") << thread.id << " " << thread.name;
        expectNumbered(thread.frames);
    }
    EXPECT_EQ(std::count_if(description.threads.begin(), description.threads.end(),
                            [](const ThreadLines& t) { return t.name == "vostrel-log"; }),
              1);
}

// Each module that a frame named appears once, in the order first named,
// with a build-id; the fixture library's is the one in its file.
void expectModulesListed(const Description& description) {
    std::vector<std::string> named;
    auto note = [&](const std::vector<FrameLine>& frames) {
        for (const FrameLine& frame : frames)
            if (!frame.module.empty() &&
                std::find(named.begin(), named.end(), frame.module) == named.end())
                named.push_back(frame.module);
    };
    note(description.frames);
    for (const ThreadLines& thread : description.threads)
        note(thread.frames);
    std::vector<std::string> listed;
    for (const auto& [path, buildId] : description.modules)
        listed.push_back(path);
    EXPECT_EQ(listed, named);
    for (const auto& [path, buildId] : description.modules) {
        if (path.find(Library) == std::string::npos) continue;
        EXPECT_EQ(buildId.size(), 40u) << path << " build-id " << buildId;
    }
}

// What `command` prints on its standard output.
std::string outputOf(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

// The line of the fixture's source that bears "call site: <name>".
int callSiteLine(const std::string& name) {
    std::ifstream source(FIXTURE_THREADS_SOURCE);
    std::string line;
    for (int number = 1; std::getline(source, line); ++number)
        if (line.find("// call site: " + name) != std::string::npos) return number;
    return 0;
}

// addr2line, given the frame's module and offset as printed, names the line
// of the call.
void expectCallLine(const FrameLine& frame, const std::string& callSite) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%llx",
                  static_cast<unsigned long long>(frame.moduleOffset));
    const std::string where = outputOf("addr2line -e '" + frame.module + "' " + offset);
    const std::string expected =
        "threads_main_library.cpp:" + std::to_string(callSiteLine(callSite));
    EXPECT_NE(where.find(expected), std::string::npos)
        << "frame #" << frame.index << " " << frame.function << ": addr2line says " << where
        << ", the call is at " << expected;
}

TEST(ThreadsDescribed, AtACrashAfterTheFaultingThread) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "POSIX lists no process's threads: a crash describes the calling thread alone");
    const CrashSite site = CrashSite::underRavo(FIXTURE_THREADS);

    const RunResult result = site.run({"crash"});

    ASSERT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
    const Description description = describedIn(site.logText());
    EXPECT_EQ(description.first.rfind("Fatal signal SIGSEGV (11), address not mapped", 0), 0u)
        << description.first;
    // The faulting thread: its instruction, then each call that led there.
    ASSERT_GE(description.frames.size(), 3u) << framesText(description.frames);
    EXPECT_EQ(description.frames[0].function,
              "crash_threads::renderTile(crash_threads::Tile&, int)");
    EXPECT_EQ(description.frames[1].function, "crash_threads::drawAll(int)");
    EXPECT_EQ(description.frames[2].function, "crash_threads::runRenderer()");
    expectNumbered(description.frames);
    expectCallLine(description.frames[1], "drawAll");
    expectCallLine(description.frames[2], "runRenderer");

    expectWorkersDescribed(description);
    expectModulesListed(description);
    // The main thread waits to join the renderer: described, but not twice
    // the faulting one.
    EXPECT_EQ(std::count_if(description.threads.begin(), description.threads.end(),
                            [](const ThreadLines& t) { return t.name == "renderer"; }),
              0);
    EXPECT_TRUE(description.notDescribed.empty());
}

TEST(ThreadsDescribed, AtSigquitAfterTheReceivingThread) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "POSIX lists no process's threads: a crash describes the calling thread alone");
    const CrashSite site = CrashSite::underRavo(FIXTURE_THREADS);

    const RunResult result = site.run({"await-sigquit"}, {{}, {SIGQUIT}});

    ASSERT_EQ(howItEnded(result), killedBy(SIGQUIT)) << result.err;
    const Description description = describedIn(site.logText());
    EXPECT_EQ(description.first.rfind("Terminating signal SIGQUIT (3), sent by kill", 0), 0u)
        << description.first;
    EXPECT_FALSE(description.frames.empty());
    expectWorkersDescribed(description);
    expectModulesListed(description);
    // Each worker's caller frame names the call, as addr2line reads it.
    for (const ThreadLines& thread : description.threads)
        if (const FrameLine* running = frameNaming(thread.frames, RunWorker))
            expectCallLine(*running, "runWorker");
}

// SIGTERM describes the receiving thread alone.
TEST(ThreadsDescribed, NotAtSigtermBeyondTheReceivingThread) {
    const CrashSite site = CrashSite::underRavo(FIXTURE_THREADS);

    const RunResult result = site.run({"await-sigterm"}, {{}, {SIGTERM}});

    ASSERT_EQ(howItEnded(result), killedBy(SIGTERM)) << result.err;
    const Description description = describedIn(site.logText());
    EXPECT_EQ(description.first.rfind("Terminating signal SIGTERM (15), sent by kill", 0), 0u)
        << description.first;
    EXPECT_FALSE(description.frames.empty());
    EXPECT_TRUE(description.threads.empty());
    expectModulesListed(description);
}

TEST(ThreadsDescribed, OnRequestAndTheProcessLogsOn) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "POSIX lists no process's threads: a crash describes the calling thread alone");
    const CrashSite site = CrashSite::underRavo(FIXTURE_THREADS);

    const RunResult result = site.run({"describe"});

    ASSERT_EQ(howItEnded(result), exitedWith(0)) << result.err;
    const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
    ASSERT_FALSE(log.ending.empty());
    // The line logged after the description comes after it.
    EXPECT_EQ(log.ending.back().rfind("described in ", 0), 0u) << log.ending.back();
    std::vector<std::string> description(log.ending.begin(), log.ending.end() - 1);
    const Description described = parseDescription(description);
    EXPECT_EQ(described.first.rfind("Threads described on request, from thread ", 0), 0u)
        << described.first;
    // The asking thread's frames start at the call of describeThreads.
    ASSERT_FALSE(described.frames.empty());
    EXPECT_EQ(described.frames[0].function, "crash_threads::watchTheUserInterface()")
        << framesText(described.frames);
    expectCallLine(described.frames[0], "watchTheUserInterface");
    expectWorkersDescribed(described);
    expectModulesListed(described);
    // Written as logged lines: nothing on standard error.
    EXPECT_EQ(result.err.find("Threads described"), std::string::npos) << result.err;
}

TEST(ThreadsDescribed, NameAThreadThatBlocksTheSignalAsNotAnsweringAndEndInTime) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "POSIX lists no process's threads: a crash describes the calling thread alone");
    const CrashSite site = CrashSite::underRavo(FIXTURE_THREADS);

    const RunResult result = site.run({"describe-with-blocker"});

    ASSERT_EQ(howItEnded(result), exitedWith(0)) << result.err;
    const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
    ASSERT_FALSE(log.ending.empty());
    const Description described = parseDescription({log.ending.begin(), log.ending.end() - 1});
    expectWorkersDescribed(described);
    const auto blocker = std::find_if(described.threads.begin(), described.threads.end(),
                                      [](const ThreadLines& t) { return t.name == "blocker"; });
    ASSERT_NE(blocker, described.threads.end());
    EXPECT_FALSE(blocker->answering);
    EXPECT_TRUE(blocker->frames.empty());
    // The wait for it is bounded (500 ms): far from the 2 s a stuck
    // gathering would take before a second description gave up.
    int milliseconds = -1;
    ASSERT_EQ(std::sscanf(log.ending.back().c_str(), "described in %d ms", &milliseconds), 1)
        << log.ending.back();
    EXPECT_LT(milliseconds, 1500);
}

// Past 256 threads, one line counts the rest: 3 workers, 297 more waiting
// threads and the log file's writer besides the asking one.
TEST(ThreadsDescribed, AtMost256AndTheRestCounted) {
    VOSTREL_SKIP_UNDER_EMULATION("qemu-user adds a thread of its own, which the kernel lists "
                                 "among the program's, to the count");
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "POSIX lists no process's threads: a crash describes the calling thread alone");
    const CrashSite site = CrashSite::underRavo(FIXTURE_THREADS);

    const RunResult result = site.run({"describe-crowd"});

    ASSERT_EQ(howItEnded(result), exitedWith(0)) << result.err;
    const EndedLog log = splitAtEnding(bodiesOf(site.logText()));
    ASSERT_FALSE(log.ending.empty());
    const Description described = parseDescription({log.ending.begin(), log.ending.end() - 1});
    EXPECT_EQ(described.threads.size(), 256u);
    EXPECT_EQ(described.notDescribed, std::vector<std::string>{"45 more threads not described"});
    EXPECT_TRUE(described.strays.empty()) << described.strays.front();
    for (const ThreadLines& thread : described.threads)
        EXPECT_TRUE(thread.answering) << thread.id << " " << thread.name;
}

// With VOSTREL_LOG_HEADER=precise every line's header names its thread by
// the number that the description gives it.
TEST(ThreadsDescribed, ByTheIdsThatThePreciseHeaderPrints) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "POSIX lists no process's threads: a crash describes the calling thread alone");
    const CrashSite site = CrashSite::underRavo(FIXTURE_THREADS);

    const RunResult result = site.run({"crash"}, {}, {"VOSTREL_LOG_HEADER=precise"});

    ASSERT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
    // "[<level>][dddd/dd/dd:dd:dd:dd.dddddd <thread>] <body>", 'd' a digit.
    const std::string Time = "dddd/dd/dd:dd:dd:dd.dddddd ";
    std::vector<std::string> bodies;
    std::map<std::string, long> threadOfLine;
    for (const std::string& line : splitLines(site.logText()).whole) {
        std::size_t at = line.find("][");
        ASSERT_TRUE(line[0] == '[' && at != std::string::npos) << line;
        at += 2;
        for (const char shape : Time)
            ASSERT_TRUE(at < line.size() &&
                        (shape == 'd' ? std::isdigit(static_cast<unsigned char>(line[at++])) != 0
                                      : line[at++] == shape))
                << line;
        std::string thread;
        ASSERT_TRUE(readDigits(line, at, Decimal, thread) && readText(line, at, "] ")) << line;
        bodies.push_back(line.substr(at));
        threadOfLine.emplace(line.substr(at), std::stol(thread));
    }
    const Description description = parseDescription(splitAtEnding(bodies).ending);
    long faulting = 0;
    ASSERT_EQ(std::sscanf(description.first.c_str(),
                          "Fatal signal SIGSEGV (11), address not "
                          "mapped, fault address 0x0, on thread %ld",
                          &faulting),
              1)
        << description.first;
    EXPECT_EQ(threadOfLine["renderer starts"], faulting);
    // The description's own lines, written by the faulting thread.
    EXPECT_EQ(threadOfLine[description.first], faulting);
    for (const ThreadLines& thread : description.threads) {
        if (thread.name.rfind("worker-", 0) != 0) continue;
        EXPECT_EQ(threadOfLine[thread.name + " starts"], thread.id) << thread.name;
    }
    expectWorkersDescribed(description);
}

// A call to no code: the instruction is the bad address, and the caller is
// named from the return address the call left.
TEST(ThreadsDescribed, ACallThroughABadPointerNamesItsCaller) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM(
        "POSIX lists no process's threads: a crash describes the calling thread alone");
    for (const char* which : {"null-call", "data-call"}) {
        SCOPED_TRACE(which);
        const CrashSite site = CrashSite::underRavo(FIXTURE_THREADS);

        const RunResult result = site.run({which});

        ASSERT_EQ(howItEnded(result), killedBy(SIGSEGV)) << result.err;
        const Description description = describedIn(site.logText());
        ASSERT_GE(description.frames.size(), 3u) << framesText(description.frames);
        EXPECT_TRUE(description.frames[0].function.empty()) << framesText(description.frames);
        EXPECT_EQ(description.frames[1].function, "crash_threads::callThrough(void (*)())")
            << framesText(description.frames);
        expectCallLine(description.frames[1], "callThrough");
        EXPECT_EQ(description.frames[2].function,
                  "crash_threads::run(std::__cxx11::basic_string<char, std::char_traits<char>, "
                  "std::allocator<char> > const&)")
            << framesText(description.frames);
        expectWorkersDescribed(description);
    }
}

} // namespace
