/*
 * Keeps the scratch directory's path in one function-local static, where an empty path means that
 * no directory exists. madeDirectory fills it on first need and removeScratchDirectory empties it
 * again, so a later use would make a new directory. There is no lock, so these calls must not
 * overlap between threads.
 */
#include "scratch_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace VostrelBench {

namespace {

fs::path& directory() {
    static fs::path Directory;
    return Directory;
}

const fs::path& madeDirectory() {
    fs::path& made = directory();
    if (!made.empty()) return made;
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, and the path is stored
    // only after it succeeds, so a failed call leaves the next one free to try again.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vostrel-bench-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    made = pattern;
    return made;
}

} // namespace

std::string scratchPath(const std::string& name) {
    return (madeDirectory() / name).string();
}

void emptyScratchDirectory() {
    // The directory itself stays, so paths from scratchPath can be used again; if there is none
    // yet, this makes it.
    for (const fs::directory_entry& entry : fs::directory_iterator(madeDirectory()))
        fs::remove_all(entry.path());
}

void removeScratchDirectory() {
    if (directory().empty()) return;
    std::error_code ignored;
    fs::remove_all(directory(), ignored);
    directory().clear();
}

StandardErrorToNull::StandardErrorToNull() : savedStandardError_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedStandardError_ < 0 || null < 0 || dup2(null, STDERR_FILENO) < 0)
        throw std::system_error(errno, std::generic_category(), "standard error to /dev/null");
    // Descriptor 2 now refers to /dev/null by itself, and dup2 did not copy the close-on-exec flag
    // to it.
    close(null);
}

StandardErrorToNull::~StandardErrorToNull() {
    // Restore first, then close: the saved copy is the only way back to the original output.
    dup2(savedStandardError_, STDERR_FILENO);
    close(savedStandardError_);
}

} // namespace VostrelBench
