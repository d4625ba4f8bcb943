#include "platform.h"

#if !defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

} // namespace Vostrel::Platform
