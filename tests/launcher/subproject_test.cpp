// The source tree as a parent project's subproject, as many users take a
// library: add_subdirectory of a copy of the tree, and FetchContent from an
// archive of it (a file:// URL, so no network). The parent must get what the
// installed package gives (Vostrel::Log, Vostrel::LogStandalone,
// Vostrel::ravo, vostrel_add_main_library) and keep its own build: its build
// type, its asserts, and none of our tests, benchmarks, fuzzers or demo.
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

class SourceTreeAsSubproject : public ::testing::TestWithParam<Way> {
protected:
    TempDir dir;
    const fs::path copy = dir.path() / "vostrel";
    const fs::path build = dir.path() / "parent-build";

    // Configures and builds the consumer, itself taken from the copy, as the
    // parent project.
    void buildParent(const std::string& source) {
        const Way& c = GetParam();
        std::vector<std::string> configure = {CMAKE_TOOL,
                                              "-G",
                                              "Unix Makefiles",
                                              "-S",
                                              (copy / "tests/launcher/consumer").string(),
                                              "-B",
                                              build.string(),
                                              "-DCMAKE_CXX_COMPILER=" CXX_COMPILER,
                                              std::string("-DVOSTREL_FROM=") + c.from,
                                              "-DVOSTREL_SOURCE=" + source,
                                              std::string("-DCONSUMER_ONE_OUTPUT_DIRECTORY=") +
                                                  (c.oneOutputDirectory ? "ON" : "OFF")};
        if (*c.buildType) configure.push_back(std::string("-DCMAKE_BUILD_TYPE=") + c.buildType);
        const RunResult configured = runTool(configure);
        ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
        const RunResult built = runTool({CMAKE_TOOL, "--build", build.string(), "--parallel", "2"});
        ASSERT_EQ(built.status, 0) << built.out << built.err;
    }
};

TEST_P(SourceTreeAsSubproject, GivesWhatThePackageGivesAndLeavesTheParentsBuildAlone) {
    copySourceTree(VOSTREL_SOURCE_DIR, copy);
    std::string source = copy.string();
    if (std::string(GetParam().from) == "fetch") {
        const RunResult r =
            runTool({CMAKE_TOOL, "-E", "tar", "cf", "vostrel.tar", "vostrel"}, {}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        source = "file://" + (dir.path() / "vostrel.tar").string();
    }
    ASSERT_NO_FATAL_FAILURE(buildParent(source));

    // vostrel_add_main_library: the library and ravo beside it.
    expectRunsConsumerLibrary(build / "ravo", dir.path());

    // The parent's build type stands, and so do its asserts.
    EXPECT_EQ(cachedBuildType(build), GetParam().buildType);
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

    for (const std::string& target : targetsOf(build))
        for (const char* ours : {"test", "bench", "fuzz", "demo"})
            EXPECT_EQ(target.find(ours), std::string::npos) << "the parent builds " << target;
}

INSTANTIATE_TEST_SUITE_P(Ways, SourceTreeAsSubproject,
                         ::testing::Values(Way{"add_subdirectory", "subdirectory", "", true},
                                           Way{"FetchContent", "fetch", "Debug", false}),
                         [](const ::testing::TestParamInfo<Way>& info) { return info.param.name; });

} // namespace
