/*
 * Runs build tools and a built program through run(), checks output with its digits masked, and
 * copies source trees.
 */
#include "consumer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace ravo_test {

std::string shapeOf(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }, 'D');
    return text;
}

RunResult runTool(std::vector<std::string> argv, const std::vector<std::string>& environment,
                  const fs::path& workingDirectory) {
    RunOptions o;
    // Must come before argv is moved from; argv needs at least one element for front().
    o.executable = argv.front();
    o.argv = std::move(argv);
    // Compares the prefix's 11 characters, so PKG_CONFIG_PATH is dropped while PKG_CONFIG itself
    // stays.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PKG_CONFIG_", 11) != 0) o.env.emplace_back(*e);
    o.env.insert(o.env.end(), environment.begin(), environment.end());
    o.workingDirectory = workingDirectory;
    return run(o);
}

void expectRunsConsumerLibrary(const fs::path& ravo, const fs::path& home) {
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_TRUE(fs::exists(ravo.parent_path() / MainLibraryName)) << ravo.parent_path();
    RunOptions o;
    o.executable = ravo;
    o.env = baseEnvironment(home);
    const RunResult r = run(o);
    EXPECT_EQ(r.status, 7) << ravo << ": " << r.err;
    EXPECT_EQ(shapeOf(r.err), "[Error]" + HeaderTime + "logged by the consumer\n") << ravo;
}

void copySourceTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 tests for a prefix, so build-debug is skipped too, but only at the
        // top level: the recursive copy filters nothing.
        if (name.rfind("build", 0) == 0 || name.front() == '.') continue;
        fs::copy(entry.path(), to / name, fs::copy_options::recursive);
    }
}

} // namespace ravo_test
