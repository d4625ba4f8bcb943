// The source tree as users take it, from a copy of it. Installed by the
// README's recipe, without the test tools. As a parent project's subproject,
// as many users take a library: add_subdirectory of the copy, and
// FetchContent from an archive of it (a file:// URL, so no network). The
// parent must get what the installed package gives (Vostrel::Log,
// Vostrel::LogStandalone, Vostrel::LogTesting, Vostrel::ravo,
// vostrel_add_main_library) and keep its own build: its build type, its
// asserts, none of our tests, benchmarks, fuzzers or demo, and an install
// without anything of ours.
#include "consumer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

using namespace ravo_test;

namespace {

struct Way {
    const char* name;
    const char* from;        // the consumer's VOSTREL_FROM
    const char* buildType;   // the parent's; empty: none given
    bool oneOutputDirectory; // ravo built beside the parent's binaries
};

void PrintTo(const Way& way, std::ostream* out) {
    *out << way.name;
}

// The build type in the parent's cache.
std::string cachedBuildType(const fs::path& build) {
    std::istringstream cache(readFile(build / "CMakeCache.txt"));
    const std::string key = "CMAKE_BUILD_TYPE:STRING=";
    for (std::string line; std::getline(cache, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return "(not in the cache)";
}

// The targets that the parent's build has, as its Makefile lists them.
std::vector<std::string> targetsOf(const fs::path& build) {
    const RunResult r = runTool({CMAKE_TOOL, "--build", build.string(), "--target", "help"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream listing(r.out);
    std::vector<std::string> targets;
    for (std::string line; std::getline(listing, line);)
        if (line.rfind("... ", 0) == 0) targets.push_back(line.substr(4));
    return targets;
}

// A copy of the source tree, so that nothing is built or written in the tree
// itself, and a build directory beside it.
class SourceTree : public ::testing::Test {
protected:
    TempDir dir;
    const fs::path copy = dir.path() / "vostrel";
    const fs::path build = dir.path() / "build";

    void SetUp() override { copySourceTree(VOSTREL_SOURCE_DIR, copy); }

    // Configures `build` with `options` (GoogleTest hidden: nothing may ask
    // for it unless tests are wanted) and builds it.
    void configureAndBuild(std::vector<std::string> options) const {
        std::vector<std::string> configure = {CMAKE_TOOL,
                                              "-G",
                                              "Unix Makefiles",
                                              "-B",
                                              build.string(),
                                              "-DCMAKE_CXX_COMPILER=" CXX_COMPILER,
                                              "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"};
        // A cross build's copy is built for the same target.
        if (*TOOLCHAIN_FILE) configure.push_back("-DCMAKE_TOOLCHAIN_FILE=" TOOLCHAIN_FILE);
        configure.insert(configure.end(), options.begin(), options.end());
        const RunResult configured = runTool(configure);
        ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
        const RunResult built = runTool({CMAKE_TOOL, "--build", build.string(), "--parallel", "2"});
        ASSERT_EQ(built.status, 0) << built.out << built.err;
    }
};

// The README's install recipe: tests and benchmarks off, nothing but Boost
// and a compiler needed.
TEST_F(SourceTree, InstallsWithoutTheTestTools) {
    ASSERT_NO_FATAL_FAILURE(configureAndBuild({"-S", copy.string(), "-DVOSTREL_BUILD_TESTS=OFF",
                                               "-DVOSTREL_BUILD_BENCHMARKS=OFF",
                                               "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"}));
    const fs::path prefix = dir.path() / "prefix";
    const RunResult r =
        runTool({CMAKE_TOOL, "--install", build.string(), "--prefix", prefix.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* installed :
         {"bin/ravo", "include/vostrel/log.h", "include/vostrel/log_testing.h",
          "lib/libvostrel-log-standalone.a", "lib/libvostrel-log-testing.a",
          "lib/cmake/Vostrel/VostrelConfig.cmake", "lib/pkgconfig/vostrel-log-testing.pc"})
        EXPECT_TRUE(fs::exists(prefix / installed)) << installed;
}

class SourceTreeAsSubproject : public SourceTree, public ::testing::WithParamInterface<Way> {};

TEST_P(SourceTreeAsSubproject, GivesWhatThePackageGivesAndLeavesTheParentsBuildAlone) {
    const Way& way = GetParam();
    std::string source = copy.string();
    if (std::string(way.from) == "fetch") {
        const RunResult r =
            runTool({CMAKE_TOOL, "-E", "tar", "cf", "vostrel.tar", "vostrel"}, {}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        source = "file://" + (dir.path() / "vostrel.tar").string();
    }
    // The consumer, itself taken from the copy, is the parent project.
    std::vector<std::string> options = {
        "-S", (copy / "tests/launcher/consumer").string(),
        std::string("-DVOSTREL_FROM=") + way.from, "-DVOSTREL_SOURCE=" + source,
        std::string("-DCONSUMER_ONE_OUTPUT_DIRECTORY=") + (way.oneOutputDirectory ? "ON" : "OFF")};
    if (*way.buildType) options.push_back(std::string("-DCMAKE_BUILD_TYPE=") + way.buildType);
    ASSERT_NO_FATAL_FAILURE(configureAndBuild(options));

    // vostrel_add_main_library: the library and ravo beside it.
    expectRunsConsumerLibrary(build / "ravo", dir.path());

    // The parent's build type stands, and so do its asserts.
    EXPECT_EQ(cachedBuildType(build), way.buildType);
    RunOptions assertion;
    assertion.executable = build / "ravo";
    assertion.argv = {assertion.executable.string(), "assert"};
    assertion.env = baseEnvironment(dir.path());
    const RunResult asserted = run(assertion);
    EXPECT_FALSE(asserted.exited) << asserted.err;
    EXPECT_EQ(asserted.signal, SIGABRT) << asserted.err;

    // Vostrel::LogStandalone: a program that carries the facility.
    RunOptions program;
    program.executable = build / "consumer_program";
    program.env = baseEnvironment(dir.path());
    program.env.push_back("VOSTREL_LOG_FILE=");
    const RunResult programRun = run(program);
    EXPECT_EQ(programRun.status, 0) << programRun.err;
    EXPECT_EQ(shapeOf(programRun.err), "[Error]" + HeaderTime + "error from the program\n");

    // Vostrel::LogTesting: the test kit, without a framework.
    RunOptions kit;
    kit.executable = build / "consumer_kit_program";
    kit.env = baseEnvironment(dir.path());
    const RunResult kitRun = run(kit);
    EXPECT_EQ(kitRun.status, 0) << kitRun.err;

    // The test kit is a library the parent links; nothing else of ours tests.
    for (const std::string& target : targetsOf(build)) {
        if (target.rfind("vostrel_log_testing", 0) == 0) continue;
        for (const char* ours : {"test", "bench", "fuzz", "demo"})
            EXPECT_EQ(target.find(ours), std::string::npos) << "the parent builds " << target;
    }

    // The parent's install installs nothing of ours, since it did not ask.
    const fs::path prefix = dir.path() / "parent-prefix";
    const RunResult installed =
        runTool({CMAKE_TOOL, "--install", build.string(), "--prefix", prefix.string()});
    EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
    if (fs::exists(prefix)) {
        for (const auto& entry : fs::recursive_directory_iterator(prefix))
            EXPECT_FALSE(entry.is_regular_file()) << "the parent installs " << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, SourceTreeAsSubproject,
                         ::testing::Values(Way{"add_subdirectory", "subdirectory", "", true},
                                           Way{"FetchContent", "fetch", "Debug", false}),
                         [](const ::testing::TestParamInfo<Way>& info) { return info.param.name; });

} // namespace
