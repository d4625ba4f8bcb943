// vostrel-symbolize as its users run it: on the log of a real crash of a
// stripped library under the real ravo, with the debug file found through a
// real debuginfod, a .build-id tree or the module at its path; and where it
// is found nowhere, each frame saying why.
#include "crash_lines.h"
#include "crash_log.h"
#include "debuginfod_server.h"
#include "harness.h"
#include "portable_platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>

using namespace symbolize_test;
namespace fs = std::filesystem;

namespace {

// "[Error][<date and time, digits, '/' and ':'>.<6 digits> <digits>] "
bool isPreciseHeader(const std::string& text) {
    // compare() clamps its length to the text, so a text shorter than the lead comes out unequal
    // and fails here instead of throwing.
    const std::string lead = "[Error][";
    if (text.compare(0, lead.size(), lead) != 0) return false;
    std::size_t at = lead.size();
    // Moves `at` past the longest run of characters from `set` and returns how many it passed.
    // When the run reaches the end, npos becomes text.size(), so the compare() that follows still
    // gets a valid position and finds an empty rest.
    const auto run = [&](const char* set) {
        const std::size_t from = at;
        at = text.find_first_not_of(set, at);
        if (at == std::string::npos) at = text.size();
        return at - from;
    };
    // Each at++ steps over the separator just compared, and counts only if it matched. In
    // "[Error][2026/12/18:10:26:01.123456 4242] " the first run takes 19 characters up to the '.',
    // the second exactly 6 digits up to the space, and the third the 4 digits of 4242.
    if (run("0123456789/:") == 0 || text.compare(at++, 1, ".") != 0) return false;
    if (run("0123456789") != 6 || text.compare(at++, 1, " ") != 0) return false;
    // npos compares the whole rest, so the text must end right after "] ". A caller has to cut the
    // header off its line first.
    return run("0123456789") > 0 && text.compare(at, std::string::npos, "] ") == 0;
}

// The library's frame lines that the symbolizer wrote for a frame line of
// the log (given as read and parsed).
using LibraryFrames =
    std::function<std::vector<std::string>(const std::string& line, const ParsedFrame& frame)>;

// Walks the log and the symbolized log side by side: the library's frame
// lines become `expected`'s, every other frame line becomes one line or more
// of the same frame, and every other line is kept as it was.
void expectRewritten(const std::string& log, const std::string& symbolized, const fs::path& library,
                     const LibraryFrames& expected) {
    const std::vector<std::string> in = linesOf(log);
    const std::vector<std::string> out = linesOf(symbolized);
    std::size_t at = 0;
    for (const std::string& line : in) {
        // The library's frames are told from the others by the exact module path, so `library`
        // must be spelled as the log spells it.
        const std::optional<ParsedFrame> frame = parseFrame(line);
        if (frame && frame->module == library.string()) {
            for (const std::string& wanted : expected(line, *frame)) {
                // Each read of `out` comes after such a check, so `at` never passes out.size(),
                // and output that stops early is reported with the line that was due.
                ASSERT_LT(at, out.size()) << "missing: " << wanted;
                EXPECT_EQ(out[at++], wanted);
            }
        } else if (frame) {
            ASSERT_LT(at, out.size()) << "missing the frame " << line;
            // rfind with position 0 is a test for a prefix. What the symbolizer makes of another
            // module's frame depends on the machine, so only the frame's start is compared.
            EXPECT_EQ(out[at].rfind(frame->start, 0), 0u) << out[at] << "\nfor " << line;
            // Takes all lines that one frame became, for example two inlined functions and their
            // caller. If the first did not match, nothing is taken and the next log line is held
            // against the same output line.
            while (at < out.size() && out[at].rfind(frame->start, 0) == 0)
                ++at;
        } else {
            ASSERT_LT(at, out.size()) << "missing: " << line;
            EXPECT_EQ(out[at++], line);
        }
    }
    // The message is built only when the check fails. Then `at` is below out.size(), so out[at]
    // exists.
    EXPECT_EQ(at, out.size()) << "lines past the log's end, from: " << out[at];
}

std::string fixtureLine(const std::string& mark) {
    // The line number is looked up by the mark, so code can move within the fixture's source
    // without a change to the expectations here.
    return std::string(FIXTURE_SOURCE) + ":" + std::to_string(markedLine(mark));
}

// Must stay above Park, which is built from it: globals of one source file are initialized in the
// order of their definitions.
const std::string Scheduling = "corven::scheduling_of_the_tile_rendering_pipeline::";
// Past the length that the handler demangles: it prints this name mangled.
const std::string ParkMangled =
    "_ZN6corven41scheduling_of_the_tile_rendering_pipeline38parkUntilTheNextJobArrivesFromTheQueue"
    "ERKNS0_61WorkerPoolConfigurationForTheHighDynamicRangeCompositingStageERKNS0_"
    "61JobQueueDescriptionForTheDeferredLightingAndShadowMappingPassE";
// Has to be letter for letter what a demangler prints for ParkMangled, with "const&" after the
// type and the namespace written out where the mangled name has S0_. The tests swap one for the
// other and compare whole lines.
const std::string Park = Scheduling + "parkUntilTheNextJobArrivesFromTheQueue(" + Scheduling +
                         "WorkerPoolConfigurationForTheHighDynamicRangeCompositingStage const&, " +
                         Scheduling +
                         "JobQueueDescriptionForTheDeferredLightingAndShadowMappingPass const&)";

// Each function of the fixture that a frame names, with what the symbolizer
// gives for it: the functions inlined at the call, then the function itself,
// each with its mark.
using Chain = std::vector<std::pair<std::string, std::string>>;

Chain chainOf(const std::string& function, Described run) {
    // The keys are the functions that hold the frame's address, and the last entry of each chain
    // is the key itself. An inlined function such as corven::storePixel appears only inside a
    // chain, never as a key.
    static const std::map<std::string, Chain> Chains = {
        {"corven::drawTile(int volatile*, int)",
         {{"corven::storePixel(int volatile*, int)", "the fault"},
          {"corven::drawTile(int volatile*, int)", "storePixel inlined into drawTile"}}},
        {"corven::renderScene(int)", {{"corven::renderScene(int)", "renderScene calls drawTile"}}},
        {Park, {{Park, "the worker waits"}}},
        {"corven::workerMain(void*)",
         {{"corven::awaitJob()", "awaitJob parks"},
          {"corven::workerMain(void*)", "awaitJob inlined into workerMain"}}},
        {"corven::awaitQuit()", {{"corven::awaitQuit()", "awaitQuit waits"}}},
        {"corven::watchTheWorkers()", {{"corven::watchTheWorkers()", "watchTheWorkers asks"}}},
    };
    // This function is in the logs of all three runs but stands at a different call in each, so
    // its mark depends on the run and it cannot be in the fixed table.
    if (function == "bootstrapVirelMain") {
        const char* mark = run == Described::Crash  ? "the entry calls renderScene"
                           : run == Described::Quit ? "the entry awaits"
                                                    : "the entry asks";
        return {{function, mark}};
    }
    const auto known = Chains.find(function);
    // An empty chain means that no frame was expected in this function. resolvedIn() turns it into
    // a failure that shows the log line.
    return known == Chains.end() ? Chain{} : known->second;
}

// The functions whose frames a run's log holds: the main thread's and the
// workers'.
std::set<std::string> functionsOf(Described run) {
    const std::set<std::string> workers = {Park, "corven::workerMain(void*)", "bootstrapVirelMain"};
    // Starts from what all runs share and adds the run's own: five functions for the crash, four
    // for each of the others. Inlined functions are left out, because resolvedIn() records the
    // function that holds the address, not those inlined into it.
    std::set<std::string> functions = workers;
    switch (run) {
    case Described::Crash:
        functions.insert({"corven::drawTile(int volatile*, int)", "corven::renderScene(int)"});
        break;
    case Described::Quit:
        functions.insert("corven::awaitQuit()");
        break;
    case Described::Describe:
        functions.insert("corven::watchTheWorkers()");
        break;
    }
    return functions;
}

// Every function at its line, the inlined ones first; `seen` gathers the
// functions named.
LibraryFrames resolvedIn(Described run, std::set<std::string>& seen) {
    // `seen` is held by reference, so the caller's set must outlive the returned function. `run`
    // is copied.
    return [run, &seen](const std::string& line, const ParsedFrame& frame) {
        // The function is found from the offset in the module, not from the name in the log line,
        // so the expectation does not lean on what the handler printed.
        const std::string function = fixtureFunctionAt(frame.moduleOffset);
        const Chain chain = chainOf(function, run);
        // The returned sentence cannot equal a symbolized line, so the comparison in
        // expectRewritten() fails and prints it.
        if (chain.empty())
            return std::vector<std::string>{"no frame expected in \"" + function + "\": " + line};
        seen.insert(function);
        std::vector<std::string> lines;
        for (const auto& [name, mark] : chain)
            lines.push_back(frame.start + name + " at " + fixtureLine(mark) + " (inlined)");
        // The loop wrote each entry as inlined. The last one is the real function, so its line is
        // written anew with the module part of the frame. A frame in drawTile gives two lines:
        // storePixel with "(inlined)", then drawTile with its module.
        lines.back() = frame.start + chain.back().first + " at " +
                       fixtureLine(chain.back().second) + " " + frame.modulePart;
        return lines;
    };
}

// The line as it was, with a mangled function demangled, and the reason.
LibraryFrames unresolvedBecause(const std::string& reason) {
    return [reason](const std::string& line, const ParsedFrame&) {
        std::string kept = line;
        // The space before and the "+0x" after let only the complete name match. Replacing from at
        // + 1 for the length of the mangled name keeps both the space and the offset.
        if (const std::size_t at = kept.find(" " + ParkMangled + "+0x"); at != std::string::npos)
            kept.replace(at + 1, ParkMangled.size(), Park);
        return std::vector<std::string>{kept + " [not resolved: " + reason + "]"};
    };
}

const Described EveryRun[] = {Described::Crash, Described::Quit, Described::Describe};

const char* nameOf(Described run) {
    return run == Described::Crash  ? "the crash"
           : run == Described::Quit ? "SIGQUIT"
                                    : "describeThreads";
}

// The search goes on after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, since an empty string matches at each position and the loop
// would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The crash, read where a test puts the files.
class CrashLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        VOSTREL_SKIP_ON_PORTABLE_PLATFORM("the module of a frame, which the symbolizer goes by");
        const CrashLog& crash = fixtureCrash();
        // A fatal failure in SetUp() keeps the test body from running, so the tests can count on a
        // library path and a build-id that are not empty.
        ASSERT_FALSE(crash.library.empty())
            << "no frame of the library in the crash's log; it " << crash.howItEnded;
        ASSERT_FALSE(crash.buildId.empty()) << crash.library << " has no build-id";
        // These are copies of the shared crash log, so a test may rewrite its log and library path
        // without touching what other tests read.
        log = crash.text;
        library = crash.library;
        // Starts out empty, so a lookup in the .build-id tree fails unless the test calls
        // copyIntoBuildIdTree().
        fs::create_directories(debugRoot);
    }

    // The log of `run` in place of the crash's (the same library path).
    void useLog(Described run) {
        const CrashLog& ran = fixtureLog(run);
        // `library` and the build-id of the crash stay in use for the expectations after the log
        // is swapped, so the other run must agree on both.
        ASSERT_EQ(ran.library, library) << nameOf(run) << ": " << ran.howItEnded;
        ASSERT_EQ(ran.buildId, fixtureCrash().buildId);
        log = ran.text;
        // The describeThreads run has the precise header: "[Error][<time>.<us> <id>] ".
        if (run != Described::Describe) return;
        for (const std::string& line : linesOf(log)) {
            const std::optional<ParsedFrame> frame = parseFrame(line);
            if (!frame) continue;
            // The start of a frame holds the header and then the frame number. Cutting at the '#'
            // leaves the header with its final space, which is what isPreciseHeader() wants.
            ASSERT_TRUE(isPreciseHeader(frame->start.substr(0, frame->start.find("#")))) << line;
        }
    }

    // Expects each function of the run's frames at its line, and all of them.
    void expectResolved(Described run) {
        // expectRewritten() alone would also pass on a log without a single frame of the library.
        // Comparing the gathered set with functionsOf() makes sure that each function really
        // turned up.
        std::set<std::string> seen;
        expectRewritten(log, symbolizedLog(), library, resolvedIn(run, seen));
        EXPECT_EQ(seen, functionsOf(run));
    }

    // The library's frames and its Module line name `path` instead, where
    // the test copies `file`.
    void moveLibraryTo(const fs::path& file) {
        const fs::path path = scratch.path() / "installed" / ravo_test::MainLibraryName;
        ravo_test::copyFile(file, path);
        // The path is replaced together with what follows it, "+0x" in a frame and a space in a
        // Module line, so a longer path that begins the same stays as it is. The build-id in the
        // Module line is not changed.
        log = replaceAll(log, library.string() + "+0x", path.string() + "+0x");
        log = replaceAll(log, "Module " + library.string() + " ", "Module " + path.string() + " ");
        // Comes last, because the replacements above still search for the old path.
        library = path;
    }

    void copyIntoBuildIdTree() {
        const std::string& id = fixtureCrash().buildId;
        ravo_test::copyFile(FIXTURE_DEBUG_FILE, debugFileFor(id), fs::perms(0644));
    }

    fs::path debugFileFor(const std::string& buildId) const {
        // The first two hex digits name the folder and the rest the file:
        // 00112233445566778899aabbccddeeff00112233 gives
        // .build-id/00/112233445566778899aabbccddeeff00112233.debug.
        return debugRoot / ".build-id" / buildId.substr(0, 2) / (buildId.substr(2) + ".debug");
    }

    // Runs the symbolizer on `logs` (files, or "-" for `input` on standard
    // input) with exactly the environment `variables` and the test's debug root.
    ravo_test::RunResult symbolize(const std::vector<std::string>& logs,
                                   const std::string& input = "") const {
        ravo_test::RunOptions options;
        options.executable = SYMBOLIZER;
        options.argv = {SYMBOLIZER, "--debug-root", debugRoot.string()};
        options.argv.insert(options.argv.end(), logs.begin(), logs.end());
        options.env = variables;
        options.env.push_back("HOME=" + scratch.path().string());
        // No cache of the user's: the client's downloads stay in the scratch folder.
        options.env.push_back("DEBUGINFOD_CACHE_PATH=" + (scratch.path() / "cache").string());
        // Written on each run, so without `input` the symbolizer finds an empty standard input
        // instead of the test's own.
        const fs::path inputFile = scratch.path() / "standard-input";
        ravo_test::writeFile(inputFile, input);
        options.inChild = [inputFile] {
            const int descriptor = open(inputFile.c_str(), O_RDONLY);
            // dup2 returns the new descriptor, so success here is 0. That also holds if open()
            // itself returned 0.
            if (descriptor < 0 || dup2(descriptor, 0) != 0) return std::string("no input");
            return std::string();
        };
        return ravo_test::run(options);
    }

    std::string symbolizedLog() {
        // The name is fixed and each call overwrites the file. Some tests pass this same file to
        // symbolize() again after calling this method.
        const fs::path file = scratch.path() / "crash.log";
        ravo_test::writeFile(file, log);
        const ravo_test::RunResult result = symbolize({file.string()});
        // A frame that could not be resolved is no error: the tests for unresolved frames come
        // through here too, and expect status 0 and nothing on standard error.
        EXPECT_TRUE(result.exited && result.status == 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    std::string noDebugFile() const {
        return "no debug file " + debugFileFor(fixtureCrash().buildId).string();
    }

    ravo_test::TempDir scratch;
    // Needs `scratch` declared before it, since members are initialized in the order of their
    // declaration.
    fs::path debugRoot = scratch.path() / "debug";
    // Empty unless a test fills it, so DEBUGINFOD_URLS is unset and the symbolizer reports that it
    // has no server to ask.
    std::vector<std::string> variables;
    std::string log;
    fs::path library;
};

std::unique_ptr<DebuginfodServer> serve(const fs::path& folder, const fs::path& scratch) {
    std::string whyNot;
    auto server = DebuginfodServer::start(DEBUGINFOD_PROGRAM, folder, scratch,
                                          fixtureCrash().buildId, whyNot);
    // An ASSERT cannot be used in a function that returns a value, so each caller checks the
    // pointer itself before using it.
    EXPECT_TRUE(server) << whyNot;
    return server;
}

bool debuginfodInstalled() {
    return std::string(DEBUGINFOD_PROGRAM) != "" && access(DEBUGINFOD_PROGRAM, X_OK) == 0;
}

// A folder that holds the debug file alone.
fs::path servedFolder(const fs::path& scratch) {
    const fs::path folder = scratch / "served";
    ravo_test::copyFile(FIXTURE_DEBUG_FILE, folder / "known_frames.debug", fs::perms(0644));
    return folder;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test body.
#define SKIP_WITHOUT_DEBUGINFOD()                                                                  \
    if (!debuginfodInstalled())                                                                    \
    GTEST_SKIP() << "no debuginfod program (the Debian package debuginfod; "                       \
                    "scripts/setup-debian test installs it)"

TEST_F(CrashLogTest, ThroughDebuginfodNamesTheFaultAndEachCallerByFunctionFileAndLine) {
    SKIP_WITHOUT_DEBUGINFOD();
    const std::unique_ptr<DebuginfodServer> server =
        serve(servedFolder(scratch.path()), scratch.path());
    ASSERT_TRUE(server);
    variables = {"DEBUGINFOD_URLS=" + server->url()};

    for (Described run : EveryRun) {
        SCOPED_TRACE(nameOf(run));
        useLog(run);
        expectResolved(run);
    }
    // The client kept what the server sent in the cache it was given.
    EXPECT_TRUE(fs::exists(scratch.path() / "cache" / fixtureCrash().buildId / "debuginfo"));

    // A build that the server does not have.
    const std::string unknownBuild = "00112233445566778899aabbccddeeff00112233";
    const std::string frame =
        "[Error][2026/12/18:10:26:01] #0 0x00007f3ac1e4a139 (" + library.string() + "+0x1139)";
    // The path is the real library's, but the Module line names another build. The file is
    // therefore found and turned down for its build-id, and the lookup goes on to the tree and the
    // server.
    log = frame + "\n[Error][2026/12/18:10:26:01] Module " + library.string() + " build-id " +
          unknownBuild + "\n";
    // The reason lists the places in a fixed order, joined by "; ": the module at its path, the
    // .build-id tree, then debuginfod.
    EXPECT_EQ(linesOf(symbolizedLog()).front(),
              frame + " [not resolved: build-id mismatch at " + library.string() + " (" +
                  fixtureCrash().buildId + "); no debug file " +
                  debugFileFor(unknownBuild).string() + "; debuginfod has no debug file for it]");
}

TEST_F(CrashLogTest, ThroughTheBuildIdTreeNamesEachFrame) {
    // No server is set and the library at its path has no debug information, so the names can come
    // only from this copy.
    copyIntoBuildIdTree();
    for (Described run : EveryRun) {
        SCOPED_TRACE(nameOf(run));
        useLog(run);
        expectResolved(run);
    }
}

TEST_F(CrashLogTest, FromTheModuleAtItsPathWhenItsBuildIdMatchesNamesEachFrame) {
    // The tree is empty and no server is set, so the file copied to the new path is the one source
    // of names. Its build-id has to equal the one in the log's Module line, or the symbolizer
    // would not use it.
    moveLibraryTo(FIXTURE_BUILT);
    expectResolved(Described::Crash);
}

// The workers' frames name a function too long for the handler to demangle.
TEST_F(CrashLogTest, WithTheDebugFileNowhereEachFrameSaysWhereItLookedWithItsFunctionDemangled) {
    for (Described run : EveryRun) {
        SCOPED_TRACE(nameOf(run));
        useLog(run);
        // Without the complete mangled name in the log, the replacement in unresolvedBecause()
        // would do nothing and the demangling would go untested.
        EXPECT_NE(log.find(" " + ParkMangled + "+0x"), std::string::npos);
        expectRewritten(log, symbolizedLog(), library,
                        unresolvedBecause(library.string() + " has no debug information; " +
                                          noDebugFile() +
                                          "; no debuginfod server (DEBUGINFOD_URLS is not set)"));
    }
}

TEST_F(CrashLogTest, WithAnotherBuildAtThePathEachFrameSaysTheBuildIdsDiffer) {
    moveLibraryTo(FIXTURE_OTHER_BUILD);
    // The build-id in brackets is that of the file found at the path, while the debug file's path
    // is built from the one in the log.
    expectRewritten(log, symbolizedLog(), library,
                    unresolvedBecause("build-id mismatch at " + library.string() +
                                      " (0011223344556677889900112233445566778899); " +
                                      noDebugFile() +
                                      "; no debuginfod server (DEBUGINFOD_URLS is not set)"));
}

TEST_F(CrashLogTest, WithTheServerGoneEachFrameSaysDebuginfodFailed) {
    SKIP_WITHOUT_DEBUGINFOD();
    std::unique_ptr<DebuginfodServer> server = serve(servedFolder(scratch.path()), scratch.path());
    ASSERT_TRUE(server);
    variables = {"DEBUGINFOD_URLS=" + server->url()};
    // The address was taken while the server ran, so it now names a port where nothing listens.
    // That gives a refused connection, not the answer that the server has no such file.
    server->stop();

    expectRewritten(log, symbolizedLog(), library,
                    unresolvedBecause(library.string() + " has no debug information; " +
                                      noDebugFile() + "; debuginfod failed: Connection refused"));
}

// A log of two runs of the same path, the first by another build: each frame
// goes by the Module line of its own description.
TEST_F(CrashLogTest, TakesEachFramesBuildIdFromTheModuleLineAfterIt) {
    copyIntoBuildIdTree();
    const std::string otherBuild = "00112233445566778899aabbccddeeff00112233";
    const std::string earlierRun =
        replaceAll(log, "Module " + library.string() + " build-id " + fixtureCrash().buildId,
                   "Module " + library.string() + " build-id " + otherBuild);
    // If the Module line were not found, both runs would be the same and the test would say
    // nothing about telling them apart.
    ASSERT_NE(earlierRun, log);
    const std::string bothRuns = earlierRun + log;
    // symbolizedLog() reads the member `log`, so the single run has to be symbolized before `log`
    // is set to both.
    const std::string symbolized = symbolizedLog();
    log = bothRuns;
    const std::string symbolizedBoth = symbolizedLog();

    // The second run must come out exactly as it does alone. What stands before this tail belongs
    // to the earlier run and is checked next, where each frame must have been looked up by the
    // other build-id.
    ASSERT_EQ(symbolizedBoth.substr(symbolizedBoth.size() - symbolized.size()), symbolized);
    expectRewritten(earlierRun, symbolizedBoth.substr(0, symbolizedBoth.size() - symbolized.size()),
                    library,
                    unresolvedBecause("build-id mismatch at " + library.string() + " (" +
                                      fixtureCrash().buildId + "); no debug file " +
                                      debugFileFor(otherBuild).string() +
                                      "; no debuginfod server (DEBUGINFOD_URLS is not set)"));
}

TEST_F(CrashLogTest, ReadsTheFilesInTurnAndStandardInputForADash) {
    copyIntoBuildIdTree();
    const std::string expected = symbolizedLog();
    // The file that symbolizedLog() has just written.
    const fs::path file = scratch.path() / "crash.log";
    // A last line without a line end is written back without one.
    const std::string input = "[Error][2026/12/18:10:26:01] before the crash\nno line end";

    const ravo_test::RunResult result = symbolize({file.string(), "-", file.string()}, input);

    EXPECT_TRUE(result.exited && result.status == 0) << result.err;
    // The outputs follow the order of the arguments with nothing put between them, so the second
    // copy of the log begins directly after "no line end".
    EXPECT_EQ(result.out, expected + input + expected);
}

TEST_F(CrashLogTest, NamesALogItCannotReadAndGoesOn) {
    copyIntoBuildIdTree();
    // Also leaves crash.log in the scratch folder, which is the readable log given below.
    const std::string expected = symbolizedLog();
    const fs::path missing = scratch.path() / "no-such.log";

    const ravo_test::RunResult result =
        symbolize({missing.string(), (scratch.path() / "crash.log").string()});

    // The status tells of the log that could not be read, although the other one was written out
    // in full.
    EXPECT_TRUE(result.exited && result.status == 1);
    EXPECT_EQ(result.err, "vostrel-symbolize: cannot read " + missing.string() + "\n");
    EXPECT_EQ(result.out, expected);
}

// Frames whose module the log does not tie to a build: hand-written lines in
// the description's format, each kept with the reason.
TEST_F(CrashLogTest, AFrameWithoutABuildIdToGoBySaysWhy) {
    const std::string header = "[corven Error][2026/12/18:10:26:01.123456 4242] ";
    // This file has debug information and could name the functions, as the test with the module at
    // its path shows. Without a build-id from the log, the symbolizer still does not take it.
    const std::string path = FIXTURE_BUILT;
    struct Case {
        std::string lines;
        std::string reason;
    };
    // In turn: no Module line, a build-id that is unknown, no module at all, a mangled name cut to
    // 120 of its 234 characters, which must come back unchanged, and a Module line that a new
    // "Fatal signal" line separates from the frame.
    const Case cases[] = {
        {header + "#0 0x00007f3ac1e4a139 drawTile+0x19 (" + path + "+0x1139)\n",
         "no Module line gives the build-id of " + path},
        {header + "#1 0x00007f3ac1e4a139 drawTile+0x19 (" + path + "+0x1139)\n" + header +
             "Module " + path + " build-id unknown\n",
         path + " has no build-id to find its debug file by"},
        {header + "#3 0x00007f3ac1e4b000 (?)\n", "no module holds the address"},
        // A mangled name that the handler cut short is no name to demangle.
        {header + "#2 0x00007f3ac1e4a139 " + ParkMangled.substr(0, 120) + "+0x19 (" + path +
             "+0x1139)\n",
         "no Module line gives the build-id of " + path},
        // The next description's Module line is not this frame's.
        {header + "#0 0x00007f3ac1e4a139 drawTile+0x19 (" + path + "+0x1139)\n" + header +
             "Fatal signal SIGSEGV (11), address not mapped, fault address 0x0, on thread 42\n" +
             header + "Module " + path + " build-id " + buildIdOf(path) + "\n",
         "no Module line gives the build-id of " + path},
    };
    for (const Case& each : cases) {
        log = each.lines;
        const std::string symbolized = symbolizedLog();
        const std::string first = linesOf(each.lines).front();
        // Only the frame line gains a reason; what follows it must come back as it was. The + 1
        // skips the first line's end, and for a case of one line the rest is the empty string.
        EXPECT_EQ(symbolized, first + " [not resolved: " + each.reason + "]\n" +
                                  each.lines.substr(first.size() + 1));
    }
}

struct ParseCase {
    const char* name;
    const char* line;
    const char* header;
    const char* function;
    const char* module; // nullptr: not a frame line
    std::uint64_t offset;
    std::uint64_t functionOffset = 0;
};

// GoogleTest finds this overload and prints the case by its name instead of as raw bytes.
void PrintTo(const ParseCase& each, std::ostream* out) {
    *out << each.name;
}

// GoogleTest takes only letters, digits and underscores in these names, and each must be unique
// within the suite.
std::string caseName(const ::testing::TestParamInfo<ParseCase>& info) {
    return info.param.name;
}

class FrameLines : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FrameLines, AreReadAfterAnyHeaderWithTheModuleTakenFromTheEnd) {
    const ParseCase& each = GetParam();
    const std::optional<vostrel_symbolize::FrameLine> frame =
        vostrel_symbolize::parseFrameLine(each.line);
    // A null module asks that the line be refused, and the case's other fields are not compared.
    // An empty module is different: the line is a frame, but its module is "(?)".
    if (!each.module) {
        EXPECT_FALSE(frame) << frame->module;
        return;
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header, each.header);
    EXPECT_EQ(frame->function, each.function);
    EXPECT_EQ(frame->module, each.module);
    EXPECT_EQ(frame->moduleOffset, each.offset);
    EXPECT_EQ(frame->functionOffset, each.functionOffset);
}

// The operator case shows why a line is read from its end: its function holds a '+' and brackets,
// and its path a space and "(old)". The module must still come out as "/opt/my lib(old)/lib.so"
// with 0x12f3, and the function with 0x83. The short address has 12 hex digits where a frame has
// 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameLines,
    ::testing::Values(
        ParseCase{"DefaultHeader",
                  "[Error][2026/12/18:10:26:01] #0 0x00007f3ac1e4a139 renderTile(Frame&, int)+0x19 "
                  "(/opt/corven/libcorven-15.2.3.dylib+0x1139)",
                  "[Error][2026/12/18:10:26:01] ", "renderTile(Frame&, int)",
                  "/opt/corven/libcorven-15.2.3.dylib", 0x1139, 0x19},
        ParseCase{"PreciseHeaderAndAnOperator",
                  "[corven/render Error][2026/12/18:10:26:01.123456 4242] #12 0x00007f3ac1e4a2f3 "
                  "operator+(Vec const&, Vec const&)+0x83 (/opt/my lib(old)/lib.so+0x12f3)",
                  "[corven/render Error][2026/12/18:10:26:01.123456 4242] ",
                  "operator+(Vec const&, Vec const&)", "/opt/my lib(old)/lib.so", 0x12f3, 0x83},
        ParseCase{"NoFunction", "#2 0x00007f3ac1e4a3aa (/opt/corven/lib.so+0x13aa)", "", "",
                  "/opt/corven/lib.so", 0x13aa},
        ParseCase{"NoModule", "[Error][t] #3 0x00007f3ac1e4b000 (?)", "[Error][t] ", "", "", 0},
        // Lines that only look like frames.
        ParseCase{"TextBeforeTheFrame", "[Error][t] see #0 0x00007f3ac1e4a139 f+0x1 (/lib.so+0x1)",
                  "", "", nullptr, 0},
        ParseCase{"ShortAddress", "[Error][t] #0 0x7f3ac1e4a139 f+0x1 (/lib.so+0x1)", "", "",
                  nullptr, 0},
        ParseCase{"NoFunctionOffset", "[Error][t] #0 0x00007f3ac1e4a139 f (/lib.so+0x1)", "", "",
                  nullptr, 0},
        ParseCase{"NoModuleOffset", "[Error][t] #0 0x00007f3ac1e4a139 f+0x1 (/lib.so)", "", "",
                  nullptr, 0},
        ParseCase{"ModuleLine", "[Error][t] Module /lib.so build-id 00ff", "", "", nullptr, 0}),
    caseName);

TEST(ModuleLines, GiveThePathAndTheBuildIdInLowercase) {
    const auto module = vostrel_symbolize::parseModuleLine(
        "[Error][2026/12/18:10:26:01] Module /opt/my lib/lib.so build-id 5C1F0e3a");
    ASSERT_TRUE(module);
    // A path may hold spaces, so it runs up to " build-id " and does not end at the first space.
    EXPECT_EQ(module->path, "/opt/my lib/lib.so");
    EXPECT_EQ(module->buildId, "5c1f0e3a");
    const auto unknown =
        vostrel_symbolize::parseModuleLine("[Error][t] Module /a build-id unknown");
    ASSERT_TRUE(unknown);
    // An unknown build-id still gives a parsed line, with an empty id. That lets the symbolizer
    // tell "has no build-id" from "no Module line".
    EXPECT_EQ(unknown->buildId, "");
    // Three hex digits do not make whole bytes, so the line is refused and not read as a shorter
    // id.
    EXPECT_FALSE(vostrel_symbolize::parseModuleLine("[Error][t] Module /a build-id 5c1"));
    EXPECT_FALSE(vostrel_symbolize::parseModuleLine("[Error][t] Module /a"));
}

} // namespace
