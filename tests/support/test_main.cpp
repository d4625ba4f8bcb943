// The main of every test program: each test starts from the facility's own
// defaults, whatever the caller's environment holds. The facility reads its
// variables on first use, never before main, so clearing them here is early
// enough, and a death test's child inherits the cleared environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Every VOSTREL_ variable, and HOME: without a home no default log file is
// resolved, so that nothing is written into the caller's home directory. A
// test that wants either sets it itself.
void clearCallersLogSettings() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "VOSTREL_", 8) == 0)
            names.emplace_back(*entry, std::strcspn(*entry, "="));
    for (const std::string& name : names)
        unsetenv(name.c_str());
    unsetenv("HOME");
}

} // namespace

int main(int argc, char** argv) {
    clearCallersLogSettings();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
