// Runs real ravo binaries in throw-away directories and captures what they do.
#ifndef RAVO_TESTS_LAUNCHER_HARNESS_H
#define RAVO_TESTS_LAUNCHER_HARNESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ravo_test {

namespace fs = std::filesystem;

inline constexpr const char* MainLibraryName = "libcorven-15.2.3.dylib";

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return Path; }

private:
    fs::path Path;
};

// Copies `from` to `to` (creating parent directories) and sets `mode`.
void copyFile(const fs::path& from, const fs::path& to, fs::perms mode = fs::perms(0755));
// Copies the real ravo into `directory` and returns the copy's path.
fs::path installRavo(const fs::path& directory);
// Copies `library` into `directory` as the main library and returns its path.
fs::path installMainLibrary(const fs::path& library, const fs::path& directory);
std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& content);

struct RunOptions {
    fs::path executable;
    std::vector<std::string> argv; // argv[0] included; empty: just the executable's path
    std::vector<std::string> env;  // NAME=value, exactly the child's environment
    fs::path workingDirectory;     // empty: the test's own
    std::vector<std::pair<int, rlimit>> limits; // set in the child before exec
    // Runs in the child after the limits, before exec; a non-empty result is
    // a set-up failure, reported as RunResult::setupError and never exec'd.
    std::function<std::string()> inChild;
    int stdoutFd = -1; // when set, the child's stdout goes there, not to RunResult::out
    // Called in the parent whenever the child's stdout brought more, with the
    // child's pid and all of its stdout so far: to act once it says a word.
    std::function<void(pid_t child, const std::string& out)> onOutput;
};

struct RunResult {
    bool exited = false;
    int status = -1;      // exit status when exited
    int signal = 0;       // terminating signal otherwise
    std::string out, err; // captured stdout and stderr
    std::string setupError;
};

RunResult run(const RunOptions& options);

// A small environment for ravo: PATH, HOME (a directory that exists but has
// no Library/Logs) and, when the tests run under a sanitizer, its options.
std::vector<std::string> baseEnvironment(const fs::path& home);

// For use in a child before exec (RunOptions::inChild): standard error goes
// to the file `path`, as a shell's 2> gives it, instead of to the harness's
// pipe.
std::function<std::string()> standardErrorTo(const fs::path& path);

// For use in a child before exec: gives up the right to raise hard limits and
// proves it; returns why not otherwise.
std::string loseRightToRaiseHardLimits();
// For use in a child before exec: becomes the unprivileged user nobody.
std::string becomeNobody();

// The report that the reporting fixture prints: key=value lines.
using Report = std::map<std::string, std::string>;
Report parseReport(const std::string& text);
std::string hex(const std::string& bytes);

// What the loader says when asked to load `path` with ravo's mode and, if
// `symbol` is given, to find that symbol in it; empty when both succeed.
// Asked in a child that first runs `inChild`.
std::string loaderText(const fs::path& path, const char* symbol = nullptr,
                       const std::function<std::string()>& inChild = {});

} // namespace ravo_test

#endif
