// The installed package as an application's developers use it: from the
// installed prefix alone, with CMake, pkg-config and Meson, a main library
// that ravo runs, and a program that carries the facility itself.
#include "consumer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

using namespace ravo_test;

namespace {

// Splits a command's output into words, as the shell does with $(...).
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> all;
    for (std::string word; in >> word;)
        all.push_back(word);
    return all;
}

std::vector<std::string> concatenated(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class RavoInstall : public ::testing::Test {
protected:
    TempDir dir;
    const fs::path prefix = dir.path() / "prefix";
    const fs::path sources = CONSUMER_SOURCE_DIR;

    void SetUp() override {
        const RunResult r =
            tool({CMAKE_TOOL, "--install", VOSTREL_BUILD_DIR, "--prefix", prefix.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // Runs a build tool with pkg-config looking in the prefix and nowhere else.
    RunResult tool(std::vector<std::string> argv, std::vector<std::string> environment = {}) const {
        environment.push_back("PKG_CONFIG_LIBDIR=" + (prefix / "lib" / "pkgconfig").string());
        return runTool(std::move(argv), environment);
    }

    // What `pkg-config --cflags --libs package` gives, split into words.
    std::vector<std::string> pkgConfig(const std::string& package) const {
        const RunResult r = tool({PKG_CONFIG_TOOL, "--cflags", "--libs", package});
        EXPECT_EQ(r.status, 0) << r.err;
        return words(r.out);
    }

    // The compiler, with the flags a sanitizer build's objects need first.
    std::vector<std::string> compiler() const {
        return concatenated({{CXX_COMPILER, "-std=c++17"}, words(CONSUMER_FLAGS)});
    }

    // The installed ravo runs `library` as its main library.
    void expectRavoRunsMainLibrary(const fs::path& library) const {
        copyFile(library, prefix / "bin" / MainLibraryName);
        expectRunsConsumerLibrary(prefix / "bin" / "ravo", dir.path());
    }

    // `program` logs as inside ravo before its entry: level Error unless
    // VOSTREL_LOG_LEVEL says otherwise, output to VOSTREL_LOG_FILE (standard
    // error when empty), else to the log file under HOME; and a crash keeps
    // the lines logged before it.
    void expectProgramLogsAsInsideRavo(const fs::path& program) const {
        const fs::path runs = dir.path() / ("runs-of-" + program.filename().string());
        const fs::path home = runs / "home", homeLog = home / "Library/Logs/vostrel.log";
        fs::create_directories(homeLog.parent_path());
        const std::string error = "[Error]" + HeaderTime + "error from the program\n";
        const std::string warning = "[tool Warning]" + HeaderTime + "warning from the program\n";
        const std::string message = "[Message]" + HeaderTime + "message from the program\n";
        struct Case {
            const char* name;
            std::vector<std::string> variables;
            fs::path logFile; // empty: standard error
            std::string lines;
        };
        const Case cases[] = {
            {"defaults", {"VOSTREL_LOG_FILE="}, {}, error},
            {"level and file from the environment",
             {"VOSTREL_LOG_LEVEL=warning", "VOSTREL_LOG_FILE=" + (runs / "program.log").string()},
             runs / "program.log",
             error + warning},
            {"file under HOME", {"VOSTREL_LOG_LEVEL=MESSAGE"}, homeLog, error + warning + message},
        };
        for (const Case& c : cases) {
            RunOptions o;
            o.executable = program;
            o.env = baseEnvironment(home);
            o.env.insert(o.env.end(), c.variables.begin(), c.variables.end());
            const RunResult r = run(o);
            EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
            if (c.logFile.empty()) {
                EXPECT_EQ(shapeOf(r.err), c.lines) << c.name;
            } else {
                EXPECT_EQ(r.err, "") << c.name;
                EXPECT_EQ(shapeOf(readFile(c.logFile)), c.lines) << c.name;
            }
        }

        // The Message line waits in the file's buffer when the program
        // aborts: only the crash handlers that it installed can write it.
        const fs::path crashLog = runs / "crash.log";
        RunOptions o;
        o.executable = program;
        o.argv = {program.string(), "abort"};
        o.env = baseEnvironment(home);
        o.env.insert(o.env.end(),
                     {"VOSTREL_LOG_LEVEL=message", "VOSTREL_LOG_FILE=" + crashLog.string()});
        const RunResult r = run(o);
        EXPECT_FALSE(r.exited);
        EXPECT_EQ(r.signal, SIGABRT) << r.err;
        // Then the line that names the signal, and the backtrace.
        const std::string logged = error + warning + message + "[Error]" + HeaderTime +
                                   "Fatal signal SIGABRT (D), sent by ";
        const std::string crashed = shapeOf(readFile(crashLog));
        EXPECT_EQ(crashed.substr(0, logged.size()), logged);
    }

    // The test kit's program (consumer/kit_program.cpp) checks itself; its
    // last line reaches standard error, the output before the capture.
    void expectKitProgramPasses(const fs::path& program) const {
        RunOptions o;
        o.executable = program;
        o.env = baseEnvironment(dir.path());
        o.env.push_back("VOSTREL_LOG_FILE=");
        const RunResult r = run(o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(shapeOf(r.err).substr(0, 7), "[Error]") << r.err;
    }
};

// A GoogleTest program on the kit's main (consumer/log_test.cpp) passes with
// the caller's VOSTREL_ variables set against it, and repeated.
void expectKitMainPasses(const fs::path& program, const fs::path& home) {
    RunOptions o;
    o.executable = program;
    o.argv = {program.string(), "--gtest_repeat=2", "--gtest_shuffle"};
    o.env = baseEnvironment(home);
    o.env.push_back("VOSTREL_LOG_CHANNELS=-render");
    o.env.push_back("VOSTREL_LOG_LEVEL=quiet");
    const RunResult r = run(o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(RavoInstall, CMakeBuildsAMainLibraryAndAProgramWithoutBoost) {
    const fs::path build = dir.path() / "cmake-build";
    // Nothing in the package may ask for Boost.
    RunResult r =
        tool({CMAKE_TOOL, "-S", sources.string(), "-B", build.string(),
              "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_CXX_COMPILER=" CXX_COMPILER,
              "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS=" CONSUMER_FLAGS,
              "-DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = tool({CMAKE_TOOL, "--build", build.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // vostrel_add_main_library placed a copy of Vostrel::ravo beside the
    // library, with its entry exported though the rest is hidden.
    expectRunsConsumerLibrary(build / "ravo", dir.path());
    expectProgramLogsAsInsideRavo(build / "consumer_program");
    expectKitProgramPasses(build / "consumer_kit_program");
    ASSERT_TRUE(fs::exists(build / "consumer_log_test")) << "the kit's main was not installed";
    expectKitMainPasses(build / "consumer_log_test", dir.path());
}

// Installed beside ravo where the build had elfutils to build it with.
TEST_F(RavoInstall, PutsTheSymbolizerBesideRavo) {
    if (!SYMBOLIZER_BUILT) GTEST_SKIP() << "this build has no vostrel-symbolize (no elfutils)";
    const fs::path log = dir.path() / "crash.log";
    const std::string frame = "[Error][2026/12/18:10:26:01] #3 0x00007f3ac1e4b000 (?)";
    writeFile(log, "before\n" + frame + "\nafter\n");

    const RunResult r = runTool({(prefix / "bin" / "vostrel-symbolize").string(), log.string()});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "before\n" + frame + " [not resolved: no module holds the address]\nafter\n");
}

// Meson links a shared_library with --no-undefined unless b_lundef=false; a
// shared_module never does.
TEST_F(RavoInstall, MesonBuildsAMainLibraryAndAProgram) {
    if (std::string(MESON_TOOL).empty())
        GTEST_SKIP() << "no meson: scripts/setup-debian test installs it";
    // Meson reads the compiler and a sanitizer build's flags from the environment.
    const std::vector<std::string> environment = {"CXX=" CXX_COMPILER, "CXXFLAGS=" CONSUMER_FLAGS,
                                                  "LDFLAGS=" CONSUMER_FLAGS};
    const fs::path copy = dir.path() / "meson-consumer";
    fs::copy(sources, copy, fs::copy_options::recursive);
    const std::vector<std::vector<std::string>> setups = {
        {"-Dmain_library=shared_module"},
        {"-Dmain_library=shared_library", "-Db_lundef=false"},
    };
    for (const std::vector<std::string>& options : setups) {
        SCOPED_TRACE(options.front());
        const fs::path build = dir.path() / ("meson-build" + options.front());
        RunResult r =
            tool(concatenated({{MESON_TOOL, "setup", build.string(), copy.string()}, options}),
                 environment);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = tool({MESON_TOOL, "compile", "-C", build.string()}, environment);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        expectRavoRunsMainLibrary(build / MainLibraryName);
        if (options == setups.front()) expectProgramLogsAsInsideRavo(build / "consumer_program");
    }
}

TEST_F(RavoInstall, PkgConfigBuildsAMainLibraryAndAProgram) {
    ASSERT_STRNE(PKG_CONFIG_TOOL, "") << "no pkg-config: scripts/setup-debian test installs it";
    const fs::path library = dir.path() / MainLibraryName;
    RunResult r = tool(concatenated({compiler(),
                                     {"-fPIC", "-shared", (sources / "main_library.cpp").string()},
                                     pkgConfig("vostrel-log"),
                                     {"-o", library.string()}}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectRavoRunsMainLibrary(library);

    // The flags work on either side of the source.
    const std::vector<std::string> flags = pkgConfig("vostrel-log-standalone");
    const std::vector<std::string> source = {(sources / "program.cpp").string()};
    const fs::path flagsFirst = dir.path() / "flags-first", flagsLast = dir.path() / "flags-last";
    r = tool(concatenated({compiler(), flags, source, {"-o", flagsFirst.string()}}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = tool(concatenated({compiler(), source, flags, {"-o", flagsLast.string()}}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectProgramLogsAsInsideRavo(flagsFirst);
    expectProgramLogsAsInsideRavo(flagsLast);

    // The test kit, alone and on its GoogleTest main.
    const std::vector<std::string> kit = pkgConfig("vostrel-log-testing");
    const fs::path kitProgram = dir.path() / "kit-program", kitMain = dir.path() / "kit-main";
    r = tool(concatenated(
        {compiler(), {(sources / "kit_program.cpp").string()}, kit, {"-o", kitProgram.string()}}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectKitProgramPasses(kitProgram);
    r = tool(concatenated({compiler(),
                           {(sources / "log_test.cpp").string(), "-lvostrel-log-testing-main"},
                           kit,
                           {"-lgtest", "-o", kitMain.string()}}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectKitMainPasses(kitMain, dir.path());
}

TEST_F(RavoInstall, TheHeaderNeedsOnlyTheStandardLibrary) {
    const fs::path source = dir.path() / "includes_the_header.cpp";
    writeFile(source, "#include <vostrel/log.h>\n");
    const RunResult r = tool(
        concatenated({compiler(), {"-M", "-I", (prefix / "include").string(), source.string()}}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("boost"), std::string::npos) << r.out;
}

} // namespace
