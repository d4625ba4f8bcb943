#include "platform/platform.h"

#include <cstdint>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <dirent.h>
#include <linux/membarrier.h>
#include <signal.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#endif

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

long currentThreadId() noexcept {
    return static_cast<long>(syscall(SYS_gettid));
}

int threadQuestionSignal() noexcept {
    // Near the top of the real-time range: libraries that take real-time
    // signals for themselves mostly count up from SIGRTMIN.
    return SIGRTMAX - 3;
}

namespace {

class OpenFile {
public:
    explicit OpenFile(const char* path, int flags) : descriptor_(open(path, flags | O_CLOEXEC)) {}
    ~OpenFile() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

long parseThreadId(const char* name) {
    long id = 0;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9') return 0;
        id = id * 10 + (*name - '0');
    }
    return id;
}

// "/proc/self/task/<id>/comm" into `path`.
void commPath(long id, char* path, std::size_t room) {
    char digits[24];
    std::size_t first = sizeof digits;
    do {
        digits[--first] = static_cast<char>('0' + id % 10);
        id /= 10;
    } while (id != 0 && first > 0);
    constexpr char Lead[] = "/proc/self/task/";
    constexpr char Tail[] = "/comm";
    const std::size_t idSize = sizeof digits - first;
    if (sizeof Lead - 1 + idSize + sizeof Tail > room) {
        path[0] = '\0';
        return;
    }
    std::memcpy(path, Lead, sizeof Lead - 1);
    std::memcpy(path + sizeof Lead - 1, digits + first, idSize);
    std::memcpy(path + sizeof Lead - 1 + idSize, Tail, sizeof Tail);
}

} // namespace

std::size_t listOtherThreads(long* ids, std::size_t room, std::size_t& more) noexcept {
    more = 0;
    // getdents64 itself: opendir and readdir allocate.
    const OpenFile tasks("/proc/self/task", O_RDONLY | O_DIRECTORY);
    if (tasks.get() < 0) return 0;
    const long self = currentThreadId();
    std::size_t filled = 0;
    alignas(8) char buffer[2048];
    for (;;) {
        const long got = syscall(SYS_getdents64, tasks.get(), buffer, sizeof buffer);
        if (got <= 0) return filled;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const long id = parseThreadId(entry->d_name);
            if (id == 0 || id == self) continue;
            if (filled < room)
                ids[filled++] = id;
            else
                ++more;
        }
    }
}

bool signalThread(long id, int signal) noexcept {
    return syscall(SYS_tgkill, static_cast<long>(getpid()), id, signal) == 0;
}

void threadName(long id, char* name, std::size_t room) noexcept {
    if (room == 0) return;
    name[0] = '\0';
    char path[64];
    commPath(id, path, sizeof path);
    if (path[0] == '\0') return;
    const OpenFile comm(path, O_RDONLY);
    if (comm.get() < 0) return;
    ssize_t got;
    do
        got = read(comm.get(), name, room - 1);
    while (got < 0 && errno == EINTR);
    std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (size > 0 && name[size - 1] == '\n') --size;
    name[size] = '\0';
}

#else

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

// No other thread is asked here yet: the calling thread alone is described.
long currentThreadId() noexcept {
#if defined(__APPLE__)
    std::uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    return static_cast<long>(id);
#else
    return 0;
#endif
}

int threadQuestionSignal() noexcept {
    return 0;
}

std::size_t listOtherThreads(long*, std::size_t, std::size_t& more) noexcept {
    more = 0;
    return 0;
}

bool signalThread(long, int) noexcept {
    return false;
}

void threadName(long, char* name, std::size_t room) noexcept {
    if (room > 0) name[0] = '\0';
}

#endif

} // namespace Vostrel::Platform
