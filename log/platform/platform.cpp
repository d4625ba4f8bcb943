#include "platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#endif

#if !defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace Vostrel::Platform {

#if defined(__APPLE__)

std::optional<std::string> pathBesideExecutable(const std::string& fileName, std::string&) {
    return "@executable_path/" + fileName;
}

void provideDefaultLogDirectory(const std::string&) {}

#else

namespace {

// The kernel's own record of the executable: symlinks resolved, whatever
// argv[0] or the working directory say.
std::optional<std::string> runningExecutable(std::string& reason) {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
        if (length < 0) {
            reason = std::string("cannot read /proc/self/exe: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The log directory holds what the application says about its user's work.
constexpr mode_t OwnerOnly = 0700;

} // namespace

std::optional<std::string> pathBesideExecutable(const std::string& fileName, std::string& reason) {
    std::optional<std::string> executable = runningExecutable(reason);
    if (!executable) return std::nullopt;
    const std::string::size_type lastSlash = executable->rfind('/');
    if (executable->empty() || executable->front() != '/' || lastSlash == std::string::npos) {
        reason = "the running executable's path is not absolute: " + *executable;
        return std::nullopt;
    }
    return executable->substr(0, lastSlash + 1) + fileName;
}

void provideDefaultLogDirectory(const std::string& home) {
    // An empty home would put the directory at the root of the file system.
    if (home.empty()) return;
    // mkdir makes no parents, so a missing home stays missing; an existing
    // directory (EEXIST) is left as it is, whatever its mode.
    const std::string library = home + "/Library";
    mkdir(library.c_str(), OwnerOnly);
    mkdir((library + "/Logs").c_str(), OwnerOnly);
}

#endif

#if defined(__linux__)

bool replaceDescriptor(int source, int target) {
    return dup3(source, target, O_CLOEXEC) == target;
}

namespace {
int membarrier(int command) {
    return static_cast<int>(syscall(SYS_membarrier, command, 0, 0));
}
} // namespace

bool prepareFenceAllThreads() {
    const int supported = membarrier(MEMBARRIER_CMD_QUERY);
    return supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
           membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

bool fenceAllThreads() noexcept {
    return membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

void nameThisThread(const char* name) noexcept {
    pthread_setname_np(pthread_self(), name);
}

bool runAtQuickExit(void (*action)()) {
    return std::at_quick_exit(action) == 0;
}

#else

// Not asked of C libraries whose quick_exit is not known to be there (older
// macOS has none).
bool runAtQuickExit(void (*)()) {
    return false;
}

bool replaceDescriptor(int source, int target) {
    // No dup3: close-on-exec is set right after, as a fork+exec in between
    // would otherwise hand the log file to the program it runs.
    if (dup2(source, target) != target) return false;
    fcntl(target, F_SETFD, FD_CLOEXEC);
    return true;
}

bool prepareFenceAllThreads() {
    return false;
}

bool fenceAllThreads() noexcept {
    return false;
}

void nameThisThread(const char* name) noexcept {
#if defined(__APPLE__)
    pthread_setname_np(name);
#else
    (void)name;
#endif
}

#endif

} // namespace Vostrel::Platform
