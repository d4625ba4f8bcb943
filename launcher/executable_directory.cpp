/*
 * Picks one way per platform, at compile time, to name a file next to the program: macOS does no
 * lookup and cannot fail, while Linux reads a link in /proc, cuts off the last component and
 * passes failures up through `reason`.
 */
#include "executable_directory.h"

#if !defined(__APPLE__)
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace ravo {

#if defined(__APPLE__)

std::optional<std::string> pathBesideExecutable(const std::string& fileName, std::string&) {
    return "@executable_path/" + fileName;
}

#elif defined(__linux__)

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
        // readlink cuts a long target short without an error, so only a length below the buffer
        // size proves the path whole: 256 bytes in a 256-byte buffer means another try with 512.
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

std::optional<std::string> pathBesideExecutable(const std::string& fileName, std::string& reason) {
    std::optional<std::string> executable = runningExecutable(reason);
    if (!executable) return std::nullopt;
    const std::string::size_type lastSlash = executable->rfind('/');
    if (executable->empty() || executable->front() != '/' || lastSlash == std::string::npos) {
        reason = "the running executable's path is not absolute: " + *executable;
        return std::nullopt;
    }
    // Keeps the slash itself: "/opt/app/run" with "x.so" gives "/opt/app/x.so", and "/run" gives
    // "/x.so".
    return executable->substr(0, lastSlash + 1) + fileName;
}

#else
#error "ravo names the file beside its executable on macOS and Linux only"
#endif

} // namespace ravo
