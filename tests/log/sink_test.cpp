// Where log output goes: the first-use resolution from the environment, the
// log file switches, and the release of the log file at exit.
#include "process_state.h"
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

using namespace Vostrel;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using vostrel_test::exists;
using vostrel_test::isOpenInThisProcess;
using vostrel_test::readFile;
using vostrel_test::ScratchDir;

namespace {

// The tests point VOSTREL_LOG_FILE, HOME or a direct call at paths in a scratch directory, then
// check the stream in use, the path reported, the files on disk and the text on standard error. A
// set VOSTREL_LOG_FILE decides the sink, even when empty; otherwise HOME gives a default path, and
// with neither it is std::cerr. The first stream() settles this for the process, so variables must
// be set before it and each test needs an unresolved facility. The line built here is compared
// with whole captures, so its space before the newline counts.
std::string failureLine(const std::string& path) {
    return "Vostrel::Log Error cannot open " + path + " for writing \n";
}

class SinkTest : public testing::Test {
protected:
    // Runs before the body sets its own variables, so the environment the tests were started in
    // does not choose the sink.
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
    ScratchDir dir;
};

// The first stream() opens VOSTREL_LOG_FILE for appending.
void expectFirstStreamAppendsTo(const std::string& path, const std::string& earlier) {
    ::setenv("VOSTREL_LOG_FILE", path.c_str(), 1);
    EXPECT_TRUE(Log::logFilePath().empty()); // nothing resolved yet
    CaptureStderr();
    // This call does the opening, so it alone sits inside the capture: a complaint about the path
    // would show here.
    std::ostream& out = Log::stream();
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_NE(&out, &std::cerr);
    EXPECT_EQ(&Log::stream(), &out);
    EXPECT_EQ(Log::logFilePath(), path);
    EXPECT_TRUE(exists(path)); // the open itself creates the file
    // Read before anything is inserted, so a truncating open would already show as lost content.
    EXPECT_EQ(readFile(path), earlier);
    out << "appended";
    Log::flush();
    // For the old file this is "earlier\nappended": the new text follows the old with nothing put
    // between.
    EXPECT_EQ(readFile(path), earlier + "appended");
}

TEST_F(SinkTest, LogFileFromEnvironmentKeepsEarlierContent) {
    vostrel_test::writeFile(dir.file("old.log"), "earlier\n");
    expectFirstStreamAppendsTo(dir.file("old.log"), "earlier\n");
}

TEST_F(SinkTest, LogFileFromEnvironmentIsCreatedWhenMissing) {
    expectFirstStreamAppendsTo(dir.file("new.log"), "");
}

TEST_F(SinkTest, EmptyLogFileVariableMeansStandardErrorAndHomeUnread) {
    // HOME points at a usable log directory, so reading it would be noticed.
    std::filesystem::create_directories(dir.file("Library/Logs"));
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("VOSTREL_LOG_FILE", "", 1);
    CaptureStderr();
    EXPECT_EQ(&Log::stream(), &std::cerr);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(Log::logFilePath().empty());
    EXPECT_FALSE(exists(dir.file("Library/Logs/vostrel.log")));
}

TEST_F(SinkTest, NeitherVariableSetMeansStandardErrorSilently) {
    CaptureStderr();
    EXPECT_EQ(&Log::stream(), &std::cerr);
    // The second call shows that settling on standard error is final and stays silent too.
    EXPECT_EQ(&Log::stream(), &std::cerr);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(Log::logFilePath().empty());
}

std::filesystem::perms permissionsOf(const std::string& path) {
    // A missing path does not throw here; its permissions then differ from the expected ones and
    // the comparison fails normally.
    return std::filesystem::status(path).permissions();
}

// Linux has no Library/Logs in a home: the default path makes it, owner-only.
TEST_F(SinkTest, HomeWithoutLibraryGetsTheLogDirectoryMadeAndUsed) {
    ::setenv("HOME", dir.path().c_str(), 1);
    const std::string expected = dir.path() + "/Library/Logs/vostrel.log";
    CaptureStderr();
    std::ostream& out = Log::stream();
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_NE(&out, &std::cerr);
    EXPECT_EQ(Log::logFilePath(), expected);
    // The comparison is exact: owner_all is 0700, so any bit for group or others fails it.
    EXPECT_EQ(permissionsOf(dir.file("Library")), std::filesystem::perms::owner_all);
    EXPECT_EQ(permissionsOf(dir.file("Library/Logs")), std::filesystem::perms::owner_all);
    out << "appended";
    Log::flush();
    EXPECT_EQ(readFile(expected), "appended");
}

TEST_F(SinkTest, HomeWithLibraryGetsOnlyTheLogsDirectory) {
    // Differs from the 0700 given to directories the facility makes, so tightening an existing
    // Library would be noticed.
    const auto shared = static_cast<std::filesystem::perms>(0755);
    std::filesystem::create_directory(dir.file("Library"));
    // Set explicitly because create_directory is subject to the umask: under 077 the directory
    // would start as 0700 and the check below would prove nothing.
    std::filesystem::permissions(dir.file("Library"), shared);
    ::setenv("HOME", dir.path().c_str(), 1);
    EXPECT_NE(&Log::stream(), &std::cerr);
    EXPECT_EQ(permissionsOf(dir.file("Library")), shared);
    EXPECT_EQ(permissionsOf(dir.file("Library/Logs")), std::filesystem::perms::owner_all);
    EXPECT_TRUE(exists(dir.file("Library/Logs/vostrel.log")));
}

// Homes in which the log directory cannot be made.
struct UnusableHome {
    const char* name;
    // Leaves "home" in the scratch directory in a state where Library/Logs cannot be made below
    // it.
    void (*prepare)(const ScratchDir&);
};

// "Missing" prepares nothing, so the home itself is absent. In "LibraryIsAFile" a regular file
// stands where a directory is needed.
const UnusableHome UnusableHomes[] = {
    // A home that does not exist is not made either.
    {"Missing", [](const ScratchDir&) {}},
    {"LibraryIsAFile",
     [](const ScratchDir& d) {
         std::filesystem::create_directory(d.file("home"));
         vostrel_test::writeFile(d.file("home/Library"), "");
     }},
};

void PrintTo(const UnusableHome& home, std::ostream* out) {
    *out << home.name;
}

class DefaultLogDirectoryFailure : public testing::TestWithParam<UnusableHome> {
protected:
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
    ScratchDir dir;
};

// A failed open of the default path is a final result: the stream stays std::cerr, although the
// path is still reported.
TEST_P(DefaultLogDirectoryFailure, ReportsOnceAndIsNotRetried) {
    GetParam().prepare(dir);
    const std::string home = dir.file("home");
    ::setenv("HOME", home.c_str(), 1);
    const std::string expected = home + "/Library/Logs/vostrel.log";
    CaptureStderr();
    EXPECT_EQ(&Log::stream(), &std::cerr);
    // Equality with a single line also rules out a second message, such as one for the directory.
    EXPECT_EQ(GetCapturedStderr(), failureLine(expected));
    // The path that failed is kept here, unlike after a failed setLogFile, which leaves the
    // earlier path.
    EXPECT_EQ(Log::logFilePath(), expected);
    EXPECT_EQ(Log::OwnedFileStream, nullptr);
    EXPECT_FALSE(std::filesystem::is_directory(home + "/Library/Logs"));

    // The directory appearing later changes nothing: the open is not retried.
    std::filesystem::remove_all(home);
    // Works for both rows because the old home was removed first; the file named Library would
    // otherwise block it.
    std::filesystem::create_directories(home + "/Library/Logs");
    CaptureStderr();
    EXPECT_EQ(&Log::stream(), &std::cerr);
    EXPECT_EQ(&Log::stream(), &std::cerr);
    EXPECT_EQ(GetCapturedStderr(), "");
    // The directory is usable by now, so a retry would have created this file.
    EXPECT_FALSE(exists(expected));
    EXPECT_EQ(Log::logFilePath(), expected);
}

INSTANTIATE_TEST_SUITE_P(Homes, DefaultLogDirectoryFailure, testing::ValuesIn(UnusableHomes),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the default path gets a directory made, even for a path that looks
// like it: a path that the caller chose fails as it is.
TEST_F(SinkTest, ChosenPathsInAMissingDirectoryGetNoDirectory) {
    ::setenv("HOME", dir.path().c_str(), 1);
    // The same text as the default path for this HOME, so the only difference is which variable it
    // came from.
    const std::string fromEnvironment = dir.path() + "/Library/Logs/vostrel.log";
    ::setenv("VOSTREL_LOG_FILE", fromEnvironment.c_str(), 1);
    CaptureStderr();
    EXPECT_EQ(&Log::stream(), &std::cerr);
    EXPECT_EQ(GetCapturedStderr(), failureLine(fromEnvironment));

    // By now the sink is settled on standard error, so this covers the direct call as well as the
    // variable.
    const std::string given = dir.file("Logs/given.log");
    CaptureStderr();
    Log::setLogFile(given);
    EXPECT_EQ(GetCapturedStderr(), failureLine(given));
    EXPECT_FALSE(exists(dir.file("Library")));
    EXPECT_FALSE(exists(dir.file("Logs")));
}

TEST_F(SinkTest, HomeIsJoinedWithoutNormalising) {
    // A trailing slash is kept, giving a doubled one.
    const std::string home = dir.path() + "/";
    // Made beforehand, so the test depends on the joined path alone and not on directory creation.
    std::filesystem::create_directories(dir.file("Library/Logs"));
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_NE(&Log::stream(), &std::cerr);
    EXPECT_EQ(Log::logFilePath(), dir.path() + "//Library/Logs/vostrel.log");
    // Repeated slashes count as one to the file system, so the file is found under the plain path.
    EXPECT_TRUE(exists(dir.file("Library/Logs/vostrel.log")));
}

TEST_F(SinkTest, EmptyHomeGivesRootedPath) {
    ::setenv("HOME", "", 1);
    // Taken before stream() because the outcome depends on the machine: some systems have this
    // directory.
    const bool logDirExists = std::filesystem::is_directory("/Library/Logs");
    CaptureStderr();
    std::ostream& out = Log::stream();
    // Kept rather than compared at once, as the expected text depends on the directory. Where it
    // exists, opening may still be refused for lack of rights, so only the path is checked.
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(Log::logFilePath(), "/Library/Logs/vostrel.log");
    if (!logDirExists) {
        // No directory is made at the root of the file system.
        EXPECT_FALSE(std::filesystem::exists("/Library/Logs"));
        EXPECT_EQ(&out, &std::cerr);
        EXPECT_EQ(err, failureLine("/Library/Logs/vostrel.log"));
    }
}

TEST_F(SinkTest, LogFilePathResolvesNothing) {
    ::setenv("VOSTREL_LOG_FILE", dir.file("a.log").c_str(), 1);
    EXPECT_TRUE(Log::logFilePath().empty());
    // A flush with nothing resolved has to do nothing; the null CurrentStream below is that
    // unresolved state.
    Log::flush(); // no stream yet: must not resolve one either
    EXPECT_TRUE(Log::logFilePath().empty());
    EXPECT_EQ(Log::CurrentStream, nullptr);
    EXPECT_FALSE(exists(dir.file("a.log")));
}

// Paths that cannot be opened for appending.
struct UnopenablePath {
    const char* name;
    // A function rather than a string, because the scratch directory is not known until the test
    // runs.
    std::string (*make)(const ScratchDir&);
};

// An open does not make parent directories, a directory cannot be opened for writing, and an empty
// name refers to no file.
const UnopenablePath UnopenablePaths[] = {
    {"MissingDirectory", [](const ScratchDir& d) { return d.file("no/such/dir.log"); }},
    {"Directory", [](const ScratchDir& d) { return d.path(); }},
    {"Empty", [](const ScratchDir&) { return std::string(); }},
    // Opening would silently use the part before the NUL.
    {"EmbeddedNul",
     [](const ScratchDir& d) { return d.file("cut") + std::string(1, '\0') + "rest.log"; }},
};

void PrintTo(const UnopenablePath& path, std::ostream* out) {
    *out << path.name;
}

// Its tests try every bad path from three starting points: an open log file, nothing resolved yet,
// and standard error.
class SetLogFileFailure : public testing::TestWithParam<UnopenablePath> {
protected:
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
    ScratchDir dir;
};

TEST_P(SetLogFileFailure, FromOwnFileChangesNothing) {
    const std::string good = dir.file("good.log");
    const std::string bad = GetParam().make(dir);
    Log::setLogFile(good);
    std::ostream* before = &Log::stream();
    CaptureStderr();
    Log::setLogFile(bad);
    // The strings are compared by length, so for "EmbeddedNul" the message must hold the NUL and
    // the "rest.log" after it.
    EXPECT_EQ(GetCapturedStderr(), failureLine(bad));
    EXPECT_EQ(&Log::stream(), before);
    EXPECT_EQ(Log::logFilePath(), good);
    // "cut" is the file that would appear if the name were passed on as a C string and ended at
    // its NUL.
    EXPECT_FALSE(exists(dir.file("cut")));
    // The same address does not prove a working stream, so text is sent through to the file as
    // well.
    Log::stream() << "still here";
    Log::flush();
    EXPECT_EQ(readFile(good), "still here");
}

TEST_P(SetLogFileFailure, FromUnresolvedLeavesResolutionToStream) {
    const std::string fromEnvironment = dir.file("env.log");
    ::setenv("VOSTREL_LOG_FILE", fromEnvironment.c_str(), 1);
    const std::string bad = GetParam().make(dir);
    CaptureStderr();
    Log::setLogFile(bad);
    EXPECT_EQ(GetCapturedStderr(), failureLine(bad));
    EXPECT_TRUE(Log::logFilePath().empty());
    // Still null after the failure, so the next stream() resolves from the environment as if
    // setLogFile had not been called.
    EXPECT_EQ(Log::CurrentStream, nullptr);
    EXPECT_NE(&Log::stream(), &std::cerr);
    EXPECT_EQ(Log::logFilePath(), fromEnvironment);
    EXPECT_TRUE(exists(fromEnvironment));
}

TEST_P(SetLogFileFailure, FromStandardErrorChangesNothing) {
    const std::string bad = GetParam().make(dir);
    // Settles the sink on standard error first. Fatal on failure, since the rest is about leaving
    // that state.
    ASSERT_EQ(&Log::stream(), &std::cerr);
    CaptureStderr();
    Log::setLogFile(bad);
    EXPECT_EQ(GetCapturedStderr(), failureLine(bad));
    EXPECT_EQ(&Log::stream(), &std::cerr);
    EXPECT_TRUE(Log::logFilePath().empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, SetLogFileFailure, testing::ValuesIn(UnopenablePaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SinkTest, SetLogFileReplacesOpenFile) {
    const std::string first = dir.file("first.log");
    const std::string second = dir.file("second.log");
    Log::setLogFile(first);
    Log::stream() << "to first";
    // Fatal, because the later check that the file is closed would pass for one that was never
    // open.
    ASSERT_TRUE(isOpenInThisProcess(first));
    EXPECT_EQ(readFile(first), ""); // still buffered

    Log::setLogFile(second);
    EXPECT_EQ(readFile(first), "to first"); // flushed by the close
    // Written out is not enough: a descriptor left behind would leak one file per switch.
    EXPECT_FALSE(isOpenInThisProcess(first));
    EXPECT_TRUE(isOpenInThisProcess(second));
    EXPECT_EQ(Log::logFilePath(), second);
    Log::stream() << "to second";
    Log::flush();
    EXPECT_EQ(readFile(second), "to second");
    EXPECT_EQ(readFile(first), "to first");
}

TEST_F(SinkTest, SetLogFileReplacesSuppliedStreamWithoutTouchingIt) {
    // Owned by the test: the facility must neither write to it nor change its state once it is
    // replaced.
    std::ostringstream supplied;
    Log::setStream(supplied);
    Log::setLogFile(dir.file("file.log"));
    EXPECT_NE(&Log::stream(), &supplied);
    Log::stream() << "x";
    EXPECT_EQ(supplied.str(), "");
    EXPECT_TRUE(supplied.good());
}

TEST_F(SinkTest, SetLogFileBeforeFirstUseKeepsEnvironmentUnread) {
    const std::string fromEnvironment = dir.file("env.log");
    const std::string given = dir.file("given.log");
    ::setenv("VOSTREL_LOG_FILE", fromEnvironment.c_str(), 1);
    // Counts as the first use: the stream() that follows finds a sink and has no reason to read
    // the variable.
    Log::setLogFile(given);
    Log::stream() << "line";
    Log::flush();
    EXPECT_EQ(Log::logFilePath(), given);
    EXPECT_EQ(readFile(given), "line");
    EXPECT_FALSE(exists(fromEnvironment));
}

TEST_F(SinkTest, SetStreamReleasesOwnFileAndForgetsPath) {
    const std::string path = dir.file("own.log");
    ::setenv("VOSTREL_LOG_FILE", path.c_str(), 1);
    Log::stream() << "buffered";
    ASSERT_EQ(Log::logFilePath(), path);

    std::ostringstream supplied;
    Log::setStream(supplied);
    // No flush was called, so the text can only have arrived through the release of the file.
    EXPECT_EQ(readFile(path), "buffered");
    EXPECT_FALSE(isOpenInThisProcess(path));
    EXPECT_TRUE(Log::logFilePath().empty());
    EXPECT_EQ(Log::OwnedFileStream, nullptr);

    // Not resolved again, whatever the environment says now.
    const std::string other = dir.file("other.log");
    ::setenv("VOSTREL_LOG_FILE", other.c_str(), 1);
    EXPECT_EQ(&Log::stream(), &supplied);
    EXPECT_FALSE(exists(other));
    EXPECT_TRUE(Log::logFilePath().empty());

    // Standard error can be supplied like any other stream, and it outlives `supplied`, which ends
    // with this test.
    Log::setStream(std::cerr);
    EXPECT_EQ(&Log::stream(), &std::cerr);
}

TEST_F(SinkTest, SetStreamBeforeFirstUseKeepsEnvironmentUnread) {
    std::filesystem::create_directories(dir.file("Library/Logs"));
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("VOSTREL_LOG_FILE", dir.file("env.log").c_str(), 1);
    std::ostringstream supplied;
    Log::setStream(supplied);
    EXPECT_EQ(&Log::stream(), &supplied);
    Log::flush();
    EXPECT_TRUE(Log::logFilePath().empty());
    EXPECT_FALSE(exists(dir.file("env.log")));
    ::unsetenv("VOSTREL_LOG_FILE");
    // With VOSTREL_LOG_FILE gone, HOME would be next in line and its directory is ready, so a late
    // resolution would create the default file.
    EXPECT_EQ(&Log::stream(), &supplied);
    EXPECT_FALSE(exists(dir.file("Library/Logs/vostrel.log")));
}

TEST_F(SinkTest, SetStreamWithOwnFileKeepsItOpen) {
    const std::string path = dir.file("own.log");
    Log::setLogFile(path);
    std::ostream& own = Log::stream();
    own << "before ";
    // Hands the facility the stream it already owns. Releasing the old file before taking the new
    // stream would destroy the one just passed in.
    Log::setStream(own);
    EXPECT_EQ(&Log::stream(), &own);
    Log::stream() << "after";
    Log::flush();
    // Both parts in one file show that the stream was neither closed nor reopened in between.
    EXPECT_EQ(readFile(path), "before after");
    // Replacing it later still closes it exactly once.
    Log::setStream(std::cerr);
    EXPECT_FALSE(isOpenInThisProcess(path));
}

TEST_F(SinkTest, FlushWritesBufferedLines) {
    const std::string path = dir.file("flush.log");
    // Needed for the line to be logged at all, since the level is Error when nothing sets it.
    Log::setLevel(Log::Level::Message, false);
    Log::setLogFile(path);
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "kept in the buffer";
    // The statement ends its line without flushing, so the file stays empty until the flush.
    EXPECT_EQ(readFile(path), "");
    Log::flush();
    // Searched for rather than compared, because a prefix comes before the message.
    EXPECT_NE(readFile(path).find("kept in the buffer\n"), std::string::npos);
}

// Set by the exit test in its child: the check below runs after the
// facility's own exit-time release.
bool CheckAfterExitRelease = false;

struct AfterExitRelease {
    ~AfterExitRelease() {
        // The flag is set in the exit test's child alone; in other processes, the parent included,
        // this returns so that their own exit status stands.
        if (!CheckAfterExitRelease) return;
        // The file is written out and kept: a thread that still logs finds
        // it whole. This is the exiting thread: its lines are written at once.
        const bool kept = Log::OwnedFileStream != nullptr;
        VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "late line";
        // The _exit that follows flushes no streams, so std::endl is the last chance for text
        // still in the buffer.
        Log::stream() << "late insertion" << std::endl;
        ::_exit(kept ? 42 : 43);
    }
};
// Constructed before the facility's statics, so destroyed after them.
__attribute__((init_priority(101))) AfterExitRelease CheckAtExit;

// The block runs in a child, so neither the flag nor the open file reaches this process. The
// child's exit(0) runs the destructor above, which ends it with 42 if the stream was kept and 43
// if not; "^$" demands silence on standard error.
TEST_F(SinkTest, ExitWritesTheLogFileOutAndKeepsIt) {
    const std::string path = dir.file("exit.log");
    EXPECT_EXIT(
        {
            Log::setLogFile(path);
            Log::stream() << "unflushed tail";
            CheckAfterExitRelease = true;
            std::exit(0);
        },
        testing::ExitedWithCode(42), "^$");
    const std::string text = readFile(path);
    // The tail has no newline, so the late line's prefix follows it directly. Searching backwards
    // from position 0 tests for a beginning.
    EXPECT_EQ(text.rfind("unflushed tail[Error][", 0), 0u) << text;
    const std::string late = "] late line\nlate insertion\n";
    // The minimum keeps the unsigned subtraction from wrapping: `late` has 27 characters, so a
    // text of 10 gives 10 - 10 = 0 and a plain mismatch, where 10 - 27 would make substr throw.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), late.size())), late) << text;
}

} // namespace
