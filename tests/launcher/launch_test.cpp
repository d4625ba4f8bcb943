// ravo end to end: the real binary, copied into a fresh directory with a
// fixture as its main library, run with a controlled command line,
// environment, working directory and limits.
#include "harness.h"

#include "emulation.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

using namespace ravo_test;

namespace {

// A test expects ravo's whole standard error as one of these two prefixes, a reason and a line
// end, so a change of wording in ravo shows here first.
const std::string LoadFailure = std::string("Failed to load ") + MainLibraryName + ": ";
const std::string EntryFailure = "Failed to find RAVO's main entry point: ";

// GoogleTest builds a new fixture object for each test, so each gets its own directory. The order
// of the members matters: `app` is derived from `dir` and `ravo` from `app`, and C++ initialises
// members in the order of their declaration.
class Ravo : public ::testing::Test {
protected:
    TempDir dir;
    fs::path app = dir.path() / "app";
    fs::path ravo = installRavo(app);

    // The common start of a run: the installed ravo, with the test's directory as its home. Tests
    // append their own variables to `env` afterwards. With no arguments given, `argv` stays empty.
    RunOptions options(std::vector<std::string> arguments = {}) const {
        RunOptions o;
        o.executable = ravo;
        o.argv = std::move(arguments);
        o.env = baseEnvironment(dir.path());
        return o;
    }
};

// ------------------------------------------------------------ failures ----

struct FailureCase {
    const char* name;
    // Puts something (or nothing) where the main library belongs.
    std::function<void(const fs::path& library)> prepare;
    // The library loads but lacks the entry point, so the line must begin with EntryFailure
    // instead of LoadFailure.
    bool missingEntry = false;
    // Root may read a file whatever its mode, so a case built on permissions needs the child to
    // give up that right first.
    bool asNobody = false;
    // The loader would fault on it, so ravo gives the reason before loading.
    bool checkedBeforeLoading = false;
};

// Where the last loadable segment's bytes end in the file: cut before that,
// and the loader would have to map what is not there.
std::size_t endOfLoadedBytes(const std::string& elf) {
    // The headers are copied out with memcpy because the bytes of a string need not be aligned for
    // these structures. The caller must pass a complete 64-bit ELF file: the offsets in the header
    // are followed as they stand.
    Elf64_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    // Takes the maximum over the loadable segments, so their order in the table does not matter.
    // With segments at offset 0 of size 0x1000 and at 0x2000 of size 0x300, the result is 0x2300;
    // sections behind that, which the loader does not map, are left out.
    std::size_t end = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, elf.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD)
            end = std::max<std::size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// The trailing flags are positional: missingEntry, asNobody, checkedBeforeLoading. A lone `true`
// therefore means a missing entry, and `false, true` a run as nobody.
const FailureCase FailureCases[] = {
    {"Absent", [](const fs::path&) {}},
    {"TextFile", [](const fs::path& p) { writeFile(p, "this is not a shared object\n"); }},
    {"EmptyFile", [](const fs::path& p) { writeFile(p, ""); }},
    {"Directory", [](const fs::path& p) { fs::create_directory(p); }},
    {"ElfHeaderOnly",
     [](const fs::path& p) {
         // Keeps the 64 bytes of the ELF header, which still look valid, while the program headers
         // that it points to are gone.
         writeFile(p, readFile(FIXTURE_REPORT).substr(0, sizeof(Elf64_Ehdr)));
     }},
    {"OtherArchitecture",
     [](const fs::path& p) {
         std::string elf = readFile(FIXTURE_REPORT);
         Elf64_Ehdr header;
         std::memcpy(&header, elf.data(), sizeof header);
         // Swaps to the other of two machines, so that the file is foreign on an x86-64 host and
         // on an AArch64 host alike. Everything else in it stays valid, which leaves the machine
         // as the one reason to refuse it.
         header.e_machine = header.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
         std::memcpy(&elf[0], &header, sizeof header);
         writeFile(p, elf);
     }},
    {"Unreadable", [](const fs::path& p) { copyFile(FIXTURE_REPORT, p, fs::perms::none); }, false,
     true},
    {"UnbindableSymbol", [](const fs::path& p) { copyFile(FIXTURE_UNBOUND_SYMBOL, p); }},
    {"NoEntry", [](const fs::path& p) { copyFile(FIXTURE_NO_ENTRY, p); }, true},
    {"TruncatedInsideLoadedSegments",
     [](const fs::path& p) {
         const std::string elf = readFile(FIXTURE_REPORT);
         // Half of the loaded range is certain to cut into bytes that the segments promise. Half
         // of the file would not be: a long tail of debug sections could leave the segments whole.
         writeFile(p, elf.substr(0, endOfLoadedBytes(elf) / 2));
     },
     false, false, true},
};

// GoogleTest finds PrintTo through the parameter's namespace when it describes a case. Without it,
// a struct like this would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class LaunchFailure : public Ravo, public ::testing::WithParamInterface<FailureCase> {};

// Expects no fixed wording from the system's loader: loaderText supplies the reason for the same
// file on the same machine, and ravo must pass it on unchanged behind its own prefix.
TEST_P(LaunchFailure, OneLineOnStandardErrorAndStatusOne) {
    const FailureCase& c = GetParam();
    const fs::path library = app / MainLibraryName;
    c.prepare(library);
    RunOptions o = options();
    // The same hook goes to loaderText below, so that ravo and the reference attempt meet the file
    // with the same rights.
    if (c.asNobody) o.inChild = becomeNobody;

    const RunResult r = run(o);

    // Checked before anything else, since a child that could not be set up says nothing about
    // ravo.
    ASSERT_EQ(r.setupError, "");
    // A loader that faults on a bad file would end the process by a signal, which must not pass
    // for an orderly refusal.
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.status, 1);
    // The path is made canonical because the temporary directory may itself lie behind a symbolic
    // link, while the message names the resolved path.
    const std::string reason = c.checkedBeforeLoading
                                   ? fs::canonical(library).string() + ": file too short"
                                   : loaderText(library, "bootstrapVirelMain", o.inChild);
    // An empty reason would reduce the expected line to the bare prefix, and the case would no
    // longer test a failure.
    ASSERT_NE(reason, "") << "the loader accepted the case itself";
    EXPECT_EQ(r.err, (c.missingEntry ? EntryFailure : LoadFailure) + reason + "\n");
    EXPECT_EQ(r.out, "");
}

// The last argument turns each case into a part of the test's name, so case names must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(BadMainLibraries, LaunchFailure, ::testing::ValuesIn(FailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------ where the library is ----

// Decoys wait in the working directory, in LD_LIBRARY_PATH, beside a symlink
// to ravo and in the directory a spoofed argv[0] names; only the library
// beside the real executable may load.
struct LocationCase {
    // `start` picks the path that is executed and `argv0` the string that the program is told.
    // They vary separately because a program can be started from one path and given another as its
    // name; AsStarted makes the two equal.
    const char* name;
    bool libraryPresent;
    enum Start { Direct, Symlink, Relative } start;
    enum Argv0 { AsStarted, Nonexistent, DecoyDirectory, Empty } argv0;
};

const LocationCase LocationCases[] = {
    {"Direct", true, LocationCase::Direct, LocationCase::AsStarted},
    {"RelativePath", true, LocationCase::Relative, LocationCase::AsStarted},
    {"ThroughSymlink", true, LocationCase::Symlink, LocationCase::AsStarted},
    {"SpoofedArgv0", true, LocationCase::Direct, LocationCase::Nonexistent},
    {"Argv0NamesDecoyDirectory", true, LocationCase::Direct, LocationCase::DecoyDirectory},
    {"EmptyArgv0", true, LocationCase::Direct, LocationCase::Empty},
    {"AbsentDirect", false, LocationCase::Direct, LocationCase::AsStarted},
    {"AbsentThroughSymlink", false, LocationCase::Symlink, LocationCase::AsStarted},
    {"AbsentArgv0NamesDecoyDirectory", false, LocationCase::Direct, LocationCase::DecoyDirectory},
};

void PrintTo(const LocationCase& c, std::ostream* os) {
    *os << c.name;
}

class LibraryLocation : public Ravo, public ::testing::WithParamInterface<LocationCase> {};

// Sets up one real library at most, in `app`, and a decoy at each place where a wrong lookup would
// search. A wrong lookup therefore loads something and betrays itself, where an empty directory
// would only give one more "not found".
TEST_P(LibraryLocation, OnlyTheLibraryBesideTheRealExecutableLoads) {
    const LocationCase& c = GetParam();
    const fs::path work = dir.path() / "work", ldPath = dir.path() / "ldpath",
                   links = dir.path() / "links", fake = dir.path() / "fake";
    for (const fs::path& d : {work, ldPath, links, fake})
        installMainLibrary(FIXTURE_DECOY, d);
    // The target of a relative link is resolved from the directory that holds the link, so this
    // leads from links/ to app/ravo.
    fs::create_symlink("../app/ravo", links / "ravo");
    if (c.libraryPresent) installMainLibrary(FIXTURE_REPORT, app);

    RunOptions o = options();
    // Also gives the relative start its meaning: from `work`, ../app/ravo is the installed binary.
    o.workingDirectory = work;
    o.env.push_back("LD_LIBRARY_PATH=" + ldPath.string());
    if (c.start == LocationCase::Symlink) o.executable = links / "ravo";
    if (c.start == LocationCase::Relative) o.executable = "../app/ravo";
    // Must follow the choice of the executable above, because AsStarted means the very string that
    // is executed. In the symlink case that is the path of the link.
    std::string argv0 = o.executable.string();
    if (c.argv0 == LocationCase::Nonexistent) argv0 = "/nonexistent/ravo";
    if (c.argv0 == LocationCase::DecoyDirectory) argv0 = (fake / "ravo").string();
    if (c.argv0 == LocationCase::Empty) argv0 = "";
    o.argv = {argv0};

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    // A decoy makes itself known by DECOY on standard error. This check holds in the absent cases
    // too, where loading a decoy would be the tempting fallback.
    EXPECT_EQ(r.err.find("DECOY"), std::string::npos) << r.err;
    if (c.libraryPresent) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The entry must still see argv[0] as the caller gave it, spoofed or empty, though the
        // library was found without it. The report carries values in hex, so an empty string and
        // odd bytes compare exactly.
        EXPECT_EQ(parseReport(r.out)["argv.0"], hex(argv0));
    } else {
        EXPECT_EQ(r.status, 1);
        // The loader's text names the path tried: beside the real executable.
        EXPECT_EQ(r.err, LoadFailure + loaderText(app / MainLibraryName) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, LibraryLocation, ::testing::ValuesIn(LocationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------- environment ----

struct SwitchCase {
    const char* name;
    // NAME=value entries, appended to the base environment; an empty list leaves both switches
    // unset.
    std::vector<std::string> callerEnvironment;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

const SwitchCase SwitchCases[] = {
    {"Unset", {}},
    {"Zero", {"TORCH_CUDNN_V8_API_DISABLED=0", "PYTORCH_ENABLE_MPS_FALLBACK=0"}},
    {"EmptyAndOther", {"TORCH_CUDNN_V8_API_DISABLED=", "PYTORCH_ENABLE_MPS_FALLBACK=yes please"}},
};

class TorchSwitches : public Ravo, public ::testing::WithParamInterface<SwitchCase> {};

// The fixture reports both variables from two stages. Initialisers run while the library is being
// loaded, so a launcher that set the switches after loading would pass for `entry` and fail for
// `init`.
TEST_P(TorchSwitches, AreOneForInitialiserAndEntryWhateverTheCallerSet) {
    installMainLibrary(FIXTURE_REPORT, app);
    RunOptions o = options();
    for (const std::string& entry : GetParam().callerEnvironment)
        o.env.push_back(entry);

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_EQ(r.status, 0) << r.err;
    Report report = parseReport(r.out);
    // Two stages by two names give four keys for each case, such as
    // init.env.PYTORCH_ENABLE_MPS_FALLBACK. A caller's 0, empty text or "yes please" must each
    // have been replaced by 1.
    for (const char* stage : {"init", "entry"})
        for (const char* name : {"TORCH_CUDNN_V8_API_DISABLED", "PYTORCH_ENABLE_MPS_FALLBACK"})
            EXPECT_EQ(report[std::string(stage) + ".env." + name], "set:" + hex("1"))
                << stage << " " << name;
}

INSTANTIATE_TEST_SUITE_P(CallerValues, TorchSwitches, ::testing::ValuesIn(SwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------- exit status ----

class ExitStatus : public Ravo, public ::testing::WithParamInterface<std::pair<int, int>> {};

// The entry's result is handed to the fixture through the environment, and the status is read back
// from the ended process. Of 256 + 42 = 298 the low eight bits are 42, and of -1, with all bits
// set, they are 255.
TEST_P(ExitStatus, IsTheLowEightBitsOfTheEntrysResult) {
    const auto [returned, seen] = GetParam();
    installMainLibrary(FIXTURE_REPORT, app);
    RunOptions o = options();
    o.env.push_back("RAVO_FIXTURE_STATUS=" + std::to_string(returned));

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, seen);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Results, ExitStatus,
                         ::testing::Values(std::pair{0, 0}, std::pair{1, 1}, std::pair{42, 42},
                                           std::pair{255, 255}, std::pair{256 + 42, 42},
                                           std::pair{-1, 255}));

// ----------------------------------------------------------- arguments ----

std::vector<std::string> manyArguments() {
    // The first element is argv[0]; the loop adds argument-1 to argument-4999, which makes argc
    // 5000.
    std::vector<std::string> args{"ravo"};
    for (int i = 1; i < 5000; ++i)
        args.push_back("argument-" + std::to_string(i));
    return args;
}

std::vector<std::string> longArguments() {
    // The kernel takes strings of up to 128 KiB, terminator included.
    std::vector<std::string> args{"ravo"};
    for (int n = 0; n < 3; ++n) {
        // 128 * 1024 - 1 = 131071 characters, which with the terminator fill the kernel's limit
        // exactly. One more and the program could not be started.
        std::string arg(128 * 1024 - 1, ' ');
        // The remainder lies in 0 to 254, so each byte lies in 1 to 255 and no zero can end the
        // string early. As 7 and 255 share no factor, every nonzero byte value turns up within 255
        // steps. `n` shifts the pattern: the three arguments begin with the bytes 1, 2 and 3, so a
        // mix-up among them shows.
        for (std::size_t i = 0; i < arg.size(); ++i)
            arg[i] = static_cast<char>(1 + (i * 7 + static_cast<std::size_t>(n)) % 255);
        args.push_back(arg);
    }
    return args;
}

struct ArgumentCase {
    const char* name;
    // The complete vector including argv[0], which need not name the real program.
    std::vector<std::string> argv;
};

// The second case holds what careless handling would lose: empty strings at the front and in the
// middle, bytes that are not valid UTF-8, white space within one argument, and a lone equals sign.
const ArgumentCase ArgumentCases[] = {
    {"Plain", {"/some/where/ravo", "first", "second", "--exit", "3"}},
    {"EmptyAndNonAscii",
     {"", "", "x", "", "\xff\xfe\x80", "gr\xc3\xbc\xc3\x9f", "with space", "tab\tand\nnewline",
      "="}},
    {"Thousands", manyArguments()},
    {"VeryLong", longArguments()},
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class Arguments : public Ravo, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(Arguments, ReachTheEntryByteForByte) {
    const std::vector<std::string>& argv = GetParam().argv;
    installMainLibrary(FIXTURE_REPORT, app);

    const RunResult r = run(options(argv));

    ASSERT_EQ(r.setupError, "");
    ASSERT_EQ(r.status, 0) << r.err;
    Report report = parseReport(r.out);
    ASSERT_EQ(report["argc"], std::to_string(argv.size()));
    // ASSERT stops at the first difference. With EXPECT, one shifted argument in the case of
    // thousands would report nearly all the others as well.
    for (std::size_t i = 0; i < argv.size(); ++i)
        ASSERT_EQ(report["argv." + std::to_string(i)], hex(argv[i])) << "argument " << i;
    // The C and C++ standards promise a null pointer at argv[argc], and a main library may walk
    // the vector up to it.
    EXPECT_EQ(report["argv.end"], "null");
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Arguments, ::testing::ValuesIn(ArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------- log output ----

TEST_F(Ravo, LogFileOfTheInitialisersIsClosedBeforeTheEntryRuns) {
    installMainLibrary(FIXTURE_INITIALISER_LOG, app);
    const fs::path logFile = dir.path() / "init.log";
    RunOptions o = options();
    o.env.push_back("RAVO_FIXTURE_LOG_FILE=" + logFile.string());

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_EQ(r.status, 0) << r.err;
    Report report = parseReport(r.out);
    EXPECT_EQ(report["entry.file_has_initialiser_line"], "1") << "not flushed before the entry";
    EXPECT_EQ(report["entry.log_file_path_empty"], "1");
    EXPECT_EQ(report["entry.stream_is_cerr"], "1");
    const std::string logged = readFile(logFile);
    // Each of the two lines must be in its own place and missing from the other: the initialiser's
    // in the file, the entry's on standard error.
    EXPECT_NE(logged.find("line from the initialiser\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("line from the entry"), std::string::npos) << logged;
    EXPECT_NE(r.err.find("line from the entry\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("line from the initialiser"), std::string::npos) << r.err;
}

// The code that only a crash or a description runs is a mapping of its own
// (launcher/crash_only_text.ld) that a launch, logging included, leaves
// wholly out of memory: one call into it from start-up would bring back a
// window of it at every launch.
TEST_F(Ravo, CodeThatOnlyACrashRunsIsNotResidentAtTheEntry) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's constructor runs in every unit at start-up";
#endif
    VOSTREL_SKIP_UNDER_EMULATION("qemu-user's pages are its own, not the program's");
    installMainLibrary(FIXTURE_CRASH_ONLY_PAGES, app);

    const RunResult r = run(options());

    ASSERT_EQ(r.setupError, "");
    ASSERT_EQ(r.status, 0) << r.err;
    // `resident` starts at -1 so that only a number really read from the fixture's output can be
    // the 0 expected below.
    long pages = 0, resident = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%ld %ld", &pages, &resident), 2) << r.out;
    // The demangler alone takes more than ten pages.
    EXPECT_GT(pages, 10);
    // A count of zero means something only together with the check above, since an empty mapping
    // would have no resident pages either.
    EXPECT_EQ(resident, 0) << "of " << pages << " pages";
}

// A main library's log lines reach standard error through ravo's facility,
// with the header shapes of the default, a named and a terse channel.
TEST_F(Ravo, MainLibraryLogsThroughRavosFacility) {
    installMainLibrary(FIXTURE_LOGGING, app);

    const RunResult r = run(options());

    ASSERT_EQ(r.setupError, "");
    ASSERT_EQ(r.status, 0) << r.err;
    // Every digit as D: the time varies, its shape must not.
    std::string shape = r.err;
    // Replaces digits in the messages as well as in the time, so a number of one digit shows as D
    // and one of two digits as DD in the expected text.
    std::replace_if(
        shape.begin(), shape.end(), [](char c) { return c >= '0' && c <= '9'; }, 'D');
    const std::string time = "[DDDD/DD/DD:DD:DD:DD] ";
    // The terse channel's line is the one without the time, and the other three carry it after the
    // bracket with their name.
    EXPECT_EQ(shape, "[Error]" + time + "on channel D\n" + "[Main/render Warning]" + time +
                         "on a named channel DD\n" + "[net] on a terse channel\n" + "[Main Error]" +
                         time + "first of D\n");
}

// Output that the library leaves buffered when its entry returns still
// arrives, although the process ends with _exit.
class PendingOutput : public Ravo, public ::testing::WithParamInterface<bool> {};

// Covers three buffers at once: stdio, std::cout and the facility's log file. Neither of the texts
// for standard output ends in a newline, so line buffering could not have sent them out early.
TEST_P(PendingOutput, IsFlushedBeforeTheProcessEnds) {
    const bool stdoutToFile = GetParam();
    installMainLibrary(FIXTURE_UNFLUSHED_OUTPUT, app);
    const fs::path logFile = dir.path() / "entry.log", outFile = dir.path() / "stdout.txt";
    RunOptions o = options();
    o.env.push_back("RAVO_FIXTURE_LOG_FILE=" + logFile.string());
    int fd = -1;
    if (stdoutToFile) {
        // Close-on-exec keeps this descriptor from reaching ravo a second time beside its standard
        // output.
        fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        o.stdoutFd = fd;
    }

    const RunResult r = run(o);
    // Closed before the first ASSERT, which returns from the test on failure and would leave the
    // descriptor open.
    if (fd >= 0) close(fd);

    ASSERT_EQ(r.setupError, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stdoutToFile ? readFile(outFile) : r.out,
              "stdio text without a line end;cout text without a line end");
    const std::string logged = readFile(logFile);
    EXPECT_NE(logged.find("line logged by the entry\n"), std::string::npos) << "log: " << logged;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(StdoutTargets, PendingOutput, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Pipe"; });

// VOSTREL_LOG_CHANNELS reaches a channel that the library's initialisers
// register, before ravo resets the output, and stays in force after the
// reset for the channels of the entry.
struct ChannelsCase {
    const char* name;
    const char* value; // null: not set
    const char* lines;
};

void PrintTo(const ChannelsCase& c, std::ostream* out) {
    *out << c.name;
}

// Neither channel logs unless asked to, as the first case shows. The last case reaches both
// through the wildcard, with a channel excluded that the expected lines do not mention.
const ChannelsCase ChannelsCases[] = {
    {"Unset", nullptr, ""},
    {"Listed", "early,late", "on early\non late\n"},
    {"AllButOne", "-other,*", "on early\non late\n"},
};

class EnvironmentChannelsThroughRavo : public Ravo,
                                       public ::testing::WithParamInterface<ChannelsCase> {};

TEST_P(EnvironmentChannelsThroughRavo, EnableTheLibrarysChannelsFromItsInitialisersOn) {
    installMainLibrary(FIXTURE_ENVIRONMENT_CHANNELS, app);
    RunOptions o = options();
    // A null value must skip the variable altogether: it cannot be appended to a string, and an
    // empty variable would be a different case from an unset one.
    if (GetParam().value) o.env.push_back(std::string("VOSTREL_LOG_CHANNELS=") + GetParam().value);

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_EQ(r.status, 0) << r.err;
    // Each line without its header.
    std::string lines;
    std::istringstream err(r.err);
    // Finds the "][" between channel and time, then the "] " that ends the time, and keeps what
    // follows. In "[x][2026/12/18:10:26:01] on early" these are at 2 and 23, so the text starts at
    // 25. The search for "] " starts at the first find, not at the start of the line, so that it
    // stays behind the channel's name.
    for (std::string line; std::getline(err, line);)
        lines += line.substr(line.find("] ", line.find("][")) + 2) + "\n";
    EXPECT_EQ(lines, GetParam().lines) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Values, EnvironmentChannelsThroughRavo, ::testing::ValuesIn(ChannelsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The default log file of the main library's initialisers: on Linux no home
// has Library/Logs, so the default path brings its directory along.
TEST_F(Ravo, DefaultLogFileOfTheInitialisersIsMadeOwnerOnlyAndUsed) {
    installMainLibrary(FIXTURE_INITIALISER_LOG, app);
    const fs::path logDirectory = dir.path() / "Library" / "Logs";
    // If the directory were there already, the checks below would say nothing about how ravo's run
    // creates it.
    ASSERT_FALSE(fs::exists(dir.path() / "Library"));

    const RunResult r = run(options());

    ASSERT_EQ(r.setupError, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot open"), std::string::npos) << r.err;
    // Compares the whole mode: read, write and search for the owner, and no bit for the group or
    // others.
    EXPECT_EQ(fs::status(logDirectory).permissions(), fs::perms::owner_all);
    const std::string logged = readFile(logDirectory / "vostrel.log");
    EXPECT_NE(logged.find("line from the initialiser\n"), std::string::npos) << logged;
    EXPECT_NE(r.err.find("line from the entry\n"), std::string::npos) << r.err;
}

// The opposite of the default path: a directory missing from a path that the user named is not
// created. The run goes on with the initialiser's line on standard error.
TEST_F(Ravo, LogFileNamedInAMissingDirectoryFailsAndMakesNoDirectory) {
    installMainLibrary(FIXTURE_INITIALISER_LOG, app);
    const fs::path missing = dir.path() / "missing", logFile = missing / "vostrel.log";
    RunOptions o = options();
    o.env.push_back("VOSTREL_LOG_FILE=" + logFile.string());

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string failure =
        "Vostrel::Log Error cannot open " + logFile.string() + " for writing \n";
    // rfind with position 0 can match only at the very start, which makes this a prefix test. The
    // message has to come before any log line.
    EXPECT_EQ(r.err.rfind(failure, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("line from the initialiser\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(missing));
    // Nor may the failure lead to the default file under the home directory.
    EXPECT_FALSE(fs::exists(dir.path() / "Library"));
}

// ------------------------------------------------------ end of the run ----

// A stream that the library handed to the facility may have died with the
// entry: the final flush leaves it alone. AddressSanitizer sees a touch of
// the dead frame at once; a plain build may or may not crash on it.
TEST_F(Ravo, LocalLogStreamOfTheEntryLeavesItsStatus) {
    installMainLibrary(FIXTURE_LOCAL_STREAM, app);

    const RunResult r = run(options());

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "");
}

// Standard output is a pipe whose reader has gone, as in `ravo | head -1`.
class ClosedPipe : public Ravo {
protected:
    void SetUp() override {
        int ends[2];
        // Close-on-exec on both ends, so that ravo holds the pipe as its standard output and
        // through no other descriptor.
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        // With the only reading end closed before ravo starts, a write to the pipe fails from the
        // first byte, with no race against a reader that is still leaving.
        close(ends[0]);
        writeEnd = ends[1];
    }
    void TearDown() override { close(writeEnd); }

    // The flag decides who meets the broken pipe: the entry, when it flushes its own output, or
    // ravo, in the flush after the entry has returned.
    RunResult runBufferedLines(bool flushInEntry) {
        installMainLibrary(FIXTURE_BUFFERED_LINES, app);
        RunOptions o = options();
        o.stdoutFd = writeEnd;
        if (flushInEntry) o.env.push_back("RAVO_FIXTURE_FLUSH_IN_ENTRY=1");
        // Whatever the test runner ignores, ravo starts with SIGPIPE's default.
        o.inChild = [] {
            // Both an ignored signal and a blocked one survive exec, so the disposition and the
            // mask are each put back. With either left over, SIGPIPE would not end the process and
            // the test of the default disposition would fail.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            if (signal(SIGPIPE, SIG_DFL) == SIG_ERR ||
                sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr) != 0)
                return std::string("cannot restore SIGPIPE's default");
            // Empty text reports success; the text above reports a failed setup.
            return std::string();
        };
        return run(o);
    }

    // GoogleTest calls TearDown even when SetUp has failed, and closing -1 then merely returns an
    // error.
    int writeEnd = -1;
};

// By now the result is decided, so the broken pipe may neither kill the process nor change its
// status.
TEST_F(ClosedPipe, OutputLeftForTheFinalFlushKeepsTheEntrysStatus) {
    const RunResult r = runBufferedLines(false);

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "");
}

// Until the entry returns, the main library's own disposition holds.
TEST_F(ClosedPipe, OutputFlushedInTheEntryMeetsTheDefaultDisposition) {
    const RunResult r = runBufferedLines(true);

    ASSERT_EQ(r.setupError, "");
    EXPECT_FALSE(r.exited) << "status " << r.status;
    EXPECT_EQ(r.signal, SIGPIPE);
}

// Far more than a pipe holds, the tail left for the final flush.
TEST_F(Ravo, OpenPipeGetsEveryBytePrinted) {
    // The lines come to 2,088,895 bytes and the tail to 25 more, against the 65,536 that a Linux
    // pipe holds by default. The library can finish only if the pipe is read while it writes.
    constexpr int Lines = 100000;
    installMainLibrary(FIXTURE_BUFFERED_LINES, app);
    RunOptions o = options();
    o.env.push_back("RAVO_FIXTURE_LINES=" + std::to_string(Lines));

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 5);
    std::string expected;
    for (int i = 1; i <= Lines; ++i)
        expected += "line " + std::to_string(i) + " of " + std::to_string(Lines) + "\n";
    expected += "last line without its end";
    // The sizes are compared first because they tell lost output from altered output. The
    // comparison of the contents avoids EXPECT_EQ, which would print two texts of two megabytes.
    EXPECT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected) << "the output differs from what the library printed";
}

// One main library leaves what only an ordinary exit would deal with; each
// test below checks one part of how ravo ends instead.
class EndOfTheRun : public Ravo {
protected:
    // Each test runs the library afresh and looks at one effect, so a failure names the part that
    // broke. The fixture learns both paths from its environment.
    RunResult runFixture() {
        installMainLibrary(FIXTURE_END_OF_RUN, app);
        copyFile(FIXTURE_PLUGIN, plugin);
        RunOptions o = options();
        o.env.push_back("RAVO_FIXTURE_PLUGIN=" + plugin.string());
        o.env.push_back("RAVO_FIXTURE_C_STREAM=" + cStream.string());
        return run(o);
    }

    // Kept outside ravo's directory, so that the plugin is reached by the path in the environment
    // and not by a lookup beside the executable.
    fs::path plugin = dir.path() / "plugins" / "libplugin.so";
    fs::path cStream = dir.path() / "c-stream.txt";
};

// An ordinary exit would run both the handlers registered with atexit and the static destructors,
// and each would leave its line on standard error.
TEST_F(EndOfTheRun, RunsNoExitHandlerAndNoStaticDestructorOfTheLibrary) {
    const RunResult r = runFixture();

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.err.find("exit handler ran"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("static destructor ran"), std::string::npos) << r.err;
}

// The library's symbols are global, so a plugin that it loads binds to them.
TEST_F(EndOfTheRun, PluginOfTheLibraryBindsToTheLibrarysSymbols) {
    const RunResult r = runFixture();

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 42) << r.err; // the library's 41, plus one by the plugin
    EXPECT_EQ(r.err, "");
}

// A C stream on a file holds short text in memory until it is flushed, and _exit drops such
// buffers. The text can be in the file only if ravo flushed the open streams first.
TEST_F(EndOfTheRun, CStreamThatTheLibraryNeverClosedIsFlushed) {
    const RunResult r = runFixture();

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(readFile(cStream), "written, never closed");
}

// ------------------------------------------------------------ run-path ----

enum class DependencyPlace { BesideRavo, Frameworks, Absent };

// Not derived from Ravo, whose fixed layout has no Bundle directory: here Frameworks has to be a
// sibling of the directory that holds ravo.
class RunPath : public ::testing::TestWithParam<DependencyPlace> {};

TEST_P(RunPath, FindsTheMainLibrarysDependencyBesideRavoOrInFrameworks) {
    TempDir dir;
    const fs::path bin = dir.path() / "Bundle" / "bin";
    const fs::path ravo = installRavo(bin);
    const fs::path library = installMainLibrary(FIXTURE_NEEDS_DEPENDENCY, bin);
    // The file name alone, because the copies must carry the name under which the loader looks for
    // the dependency.
    const fs::path dependencyName = fs::path(FIXTURE_DEPENDENCY).filename();
    if (GetParam() == DependencyPlace::BesideRavo)
        copyFile(FIXTURE_DEPENDENCY, bin / dependencyName);
    if (GetParam() == DependencyPlace::Frameworks)
        copyFile(FIXTURE_DEPENDENCY, dir.path() / "Bundle" / "Frameworks" / dependencyName);
    RunOptions o;
    o.executable = ravo;
    o.env = baseEnvironment(dir.path());

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited);
    if (GetParam() == DependencyPlace::Absent) {
        EXPECT_EQ(r.status, 1);
        const std::string reason = loaderText(library);
        // Makes sure that the reference failure is about the dependency. Otherwise a main library
        // broken in some other way would give equal texts and pass.
        EXPECT_NE(reason.find(dependencyName.string()), std::string::npos) << reason;
        EXPECT_EQ(r.err, LoadFailure + reason + "\n");
    } else {
        EXPECT_EQ(r.status, 31) << r.err; // the dependency's value, through the entry
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Places, RunPath,
                         ::testing::Values(DependencyPlace::BesideRavo, DependencyPlace::Frameworks,
                                           DependencyPlace::Absent),
                         [](const auto& info) {
                             // A new place needs a case of its own here: the default would name it
                             // Absent too, and GoogleTest does not accept two tests with one name.
                             switch (info.param) {
                             case DependencyPlace::BesideRavo:
                                 return "BesideRavo";
                             case DependencyPlace::Frameworks:
                                 return "Frameworks";
                             default:
                                 return "Absent";
                             }
                         });

// -------------------------------------------------------- one facility ----

// A main library that brings a copy of the facility would log through the
// copy, apart from ravo's level, output and channels: ravo refuses it before
// the entry runs, however the copy came in.
struct OwnFacilityCase {
    const char* name;
    const char* mainLibrary;
    const char* dependency; // copied beside ravo when set: the object with the copy
};

// The third case reuses the first one's library as a dependency. The object that carries the copy
// is then the same, and what changes is how it comes into the process.
const OwnFacilityCase OwnFacilityCases[] = {
    {"LinkedIn", FIXTURE_OWN_FACILITY, nullptr},
    {"LinkedInWithItsSymbolsHidden", FIXTURE_HIDDEN_OWN_FACILITY, nullptr},
    {"InADependency", FIXTURE_FACILITY_IN_DEPENDENCY, FIXTURE_OWN_FACILITY},
};

class OwnFacility : public Ravo, public ::testing::WithParamInterface<OwnFacilityCase> {};

TEST_P(OwnFacility, IsRefusedBeforeTheEntryRuns) {
    const fs::path library = installMainLibrary(GetParam().mainLibrary, app);
    // The message must name the object that holds the copy, which is the main library itself
    // unless the case brings a dependency.
    fs::path carrier = library;
    if (GetParam().dependency) {
        carrier = app / fs::path(GetParam().dependency).filename();
        copyFile(GetParam().dependency, carrier);
    }

    const RunResult r = run(options());

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    // The entry of a library that was let through would leave output here, so empty output shows
    // that the refusal came first.
    EXPECT_EQ(r.out, "") << "the entry ran";
    EXPECT_EQ(r.err, LoadFailure + carrier.string() +
                         " carries its own copy of Vostrel::Log; link a main library with "
                         "Vostrel::Log (pkg-config vostrel-log), not the standalone library\n");
}

INSTANTIATE_TEST_SUITE_P(Copies, OwnFacility, ::testing::ValuesIn(OwnFacilityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ resource limits ----

constexpr rlim_t Keep = RLIM_SAVED_MAX - 1; // in a case: the caller's current hard limit
constexpr rlim_t MiB = 1024 * 1024;

struct LimitCase {
    const char* name;
    int resource;
    rlim_t soft, hard;             // set in the child before exec
    rlim_t expectSoft, expectHard; // seen by the library
    // A privileged process may raise its hard limit, so a refusal can be tested only after that
    // right has been given up, notably when the tests run as root.
    bool withoutRightToRaise = false;
};

// A soft limit below the target, 2048 files or 16 MiB of stack, is raised to it, and one at or
// above it is left alone: 4096 stays 4096. The hard limit must come out as it went in, and where
// it is below the target the soft limit stays as well.
const LimitCase LimitCases[] = {
    {"OpenFiles256", RLIMIT_NOFILE, 256, Keep, 2048, Keep},
    {"OpenFiles2047", RLIMIT_NOFILE, 2047, Keep, 2048, Keep},
    {"OpenFilesEnough", RLIMIT_NOFILE, 4096, Keep, 4096, Keep},
    {"OpenFilesHard512Refused", RLIMIT_NOFILE, 512, 512, 512, 512, true},
    {"Stack8MiB", RLIMIT_STACK, 8 * MiB, Keep, 16 * MiB, Keep},
    // A page below: AddressSanitizer's start-up cannot take a stack limit that
    // is not page-aligned, and the sanitizer builds run this too.
    {"StackJustBelow", RLIMIT_STACK, 16 * MiB - 4096, Keep, 16 * MiB, Keep},
    {"Stack16MiB", RLIMIT_STACK, 16 * MiB, Keep, 16 * MiB, Keep},
    {"StackHard8MiBRefused", RLIMIT_STACK, 8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB, true},
};

// Builds the text that the fixture's report must match: soft, a space, hard, with "unlimited" for
// RLIM_INFINITY.
std::string limitText(rlim_t soft, rlim_t hard) {
    auto show = [](rlim_t v) {
        return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(v);
    };
    return show(soft) + " " + show(hard);
}

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class ResourceLimits : public Ravo, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ResourceLimits, AreRaisedBeforeTheLibraryLoads) {
    const LimitCase& c = GetParam();
    rlimit current{};
    // The cast is needed because glibc's C++ declaration takes an enumeration, to which an int
    // does not convert by itself.
    ASSERT_EQ(getrlimit(static_cast<__rlimit_resource_t>(c.resource), &current), 0);
    // Resolves Keep against the limit of the test process, for the value to set here and for the
    // one to expect below.
    const rlim_t hard = c.hard == Keep ? current.rlim_max : c.hard;
    const rlim_t expectHard = c.expectHard == Keep ? current.rlim_max : c.expectHard;
    // With a hard limit of 1024, for example, nothing could raise the soft one to 2048. Cases that
    // set their own hard limit are not skipped, since a limit that is too low is what they test.
    if (c.hard == Keep && hard < c.expectSoft)
        GTEST_SKIP() << "this machine's hard limit " << hard << " is too low for the case";
    if (c.resource == RLIMIT_STACK)
        VOSTREL_SKIP_UNDER_EMULATION("qemu-user keeps the stack limit it started with");
    installMainLibrary(FIXTURE_REPORT, app);
    RunOptions o = options();
    o.limits.push_back({c.resource, rlimit{c.soft, hard}});
    if (c.withoutRightToRaise) o.inChild = loseRightToRaiseHardLimits;

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "") << "the case could not be set up";
    ASSERT_EQ(r.status, 0) << r.err;
    Report report = parseReport(r.out);
    const std::string key = c.resource == RLIMIT_NOFILE ? ".nofile" : ".stack";
    // The value seen by the initialisers shows that the limit was raised before loading, and the
    // one at the entry that it still holds.
    EXPECT_EQ(report["init" + key], limitText(c.expectSoft, expectHard));
    EXPECT_EQ(report["entry" + key], limitText(c.expectSoft, expectHard));
}

INSTANTIATE_TEST_SUITE_P(Cases, ResourceLimits, ::testing::ValuesIn(LimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- exports ----

TEST(RavoExports, OnlyTheLogFacility) {
    TempDir dir;
    RunOptions o;
    o.executable = NM_TOOL;
    // Lists the dynamic symbols that ravo defines itself, with C++ names demangled; the prefix
    // test below depends on the demangling.
    o.argv = {NM_TOOL, "-D", "--defined-only", "-C", RAVO_EXECUTABLE};
    o.env = baseEnvironment(dir.path());

    const RunResult r = run(o);

    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    int facilitySymbols = 0;
    // In "0000000000012340 T Vostrel::Log::f(int, int)" the second space is at 18 and the name
    // starts at 19. The rest of the line is taken whole, since demangled names contain spaces
    // themselves.
    for (std::string line; std::getline(lines, line);) {
        // "<address> <type> <name>"; a versioned name is a copy relocation
        // of a library's data, such as std::cout.
        const std::string::size_type nameStart = line.find(' ', line.find(' ') + 1);
        ASSERT_NE(nameStart, std::string::npos) << line;
        const std::string name = line.substr(nameStart + 1);
        if (name.find('@') != std::string::npos) continue;
#if defined(__SANITIZE_ADDRESS__)
        // Sanitizer builds also copy the runtime's own data into ravo.
        if (name.rfind("__asan_", 0) == 0 || name.rfind("__ubsan_", 0) == 0 ||
            name.rfind("__lsan_", 0) == 0 || name.rfind("__sanitizer_", 0) == 0)
            continue;
#endif
        // The name must begin with the namespace, so an exported "vtable for Vostrel::..." would
        // be reported as well.
        EXPECT_EQ(name.rfind("Vostrel::", 0), 0u) << "exported: " << name;
        ++facilitySymbols;
    }
    // An empty listing would pass the loop without a single check.
    EXPECT_GT(facilitySymbols, 0);
    // The loop finds symbols too many but not one that is missing, so one function of the facility
    // is looked up by name.
    EXPECT_NE(r.out.find("Vostrel::Log::setStream("), std::string::npos);
}

} // namespace
