// The log file's one descriptor: its opening, the file it holds, files
// taking its place, and the file opened again when the program took the
// number (file_descriptor.h).
#include "output/file/file_descriptor.h"

#include "output/write_whole.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace Vostrel::Log::detail {
namespace {

std::atomic<int> FileDescriptor{-1};
// The file that the number holds, as it was when the number took it.
std::atomic<std::uint64_t> HeldDevice{0};
std::atomic<std::uint64_t> HeldInode{0};
// The log file's path, to open it again by. Under the write lock.
const std::string* HeldPath = nullptr;
// The number lost the file and the path would not open again: the file's
// lines go to standard error until another log file is set.
std::atomic<bool> Lost{false};

// Moves a descriptor that took 0, 1 or 2 (standard streams the program had
// closed) out of their way, so that they never write into the log.
int aboveStandardStreams(int descriptor) noexcept {
    if (descriptor > STDERR_FILENO) return descriptor;
    const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(descriptor);
    return moved;
}

// One fstat: cheap enough for every batch, and async-signal-safe.
bool holdsTheFile(int descriptor) noexcept {
    struct stat status {};
    return fstat(descriptor, &status) == 0 &&
           static_cast<std::uint64_t>(status.st_dev) == HeldDevice.load() &&
           static_cast<std::uint64_t>(status.st_ino) == HeldInode.load();
}

void rememberFileOf(int descriptor) noexcept {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return;
    HeldDevice.store(static_cast<std::uint64_t>(status.st_dev));
    HeldInode.store(static_cast<std::uint64_t>(status.st_ino));
}

void reportLost(const std::string& path) noexcept {
    static const char Before[] = "Vostrel::Log Error the descriptor of ";
    static const char After[] = " was closed or given another file, and the file cannot be "
                                "opened again; its lines go to standard error\n";
    iovec pieces[3] = {{const_cast<char*>(Before), sizeof Before - 1},
                       {const_cast<char*>(path.data()), path.size()},
                       {const_cast<char*>(After), sizeof After - 1}};
    writevWhole(STDERR_FILENO, pieces, 3);
}

} // namespace

int openForAppending(const std::string& path) noexcept {
    // An embedded NUL would make the open quietly use a shorter path.
    if (path.find('\0') != std::string::npos) return -1;
    // Without blocking: a FIFO that nobody reads fails at once.
    int descriptor;
    do {
        descriptor =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return -1;
    descriptor = aboveStandardStreams(descriptor);
    if (descriptor < 0) return -1;
    // Writes block again, as they do on any log file.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

int logFileDescriptor() noexcept {
    const int current = FileDescriptor.load();
    if (current < 0) return Lost.load() ? STDERR_FILENO : -1;
    return holdsTheFile(current) ? current : STDERR_FILENO;
}

int checkedLogFileDescriptor() noexcept {
    const int current = FileDescriptor.load();
    if (current < 0) return Lost.load() ? STDERR_FILENO : -1;
    if (holdsTheFile(current)) return current;
    // The number is the program's now, or nobody's: forgotten, not closed.
    const int reopened = HeldPath ? openForAppending(*HeldPath) : -1;
    if (reopened < 0) {
        Lost.store(true);
        FileDescriptor.store(-1);
        if (HeldPath) reportLost(*HeldPath);
        return STDERR_FILENO;
    }
    rememberFileOf(reopened);
    FileDescriptor.store(reopened);
    forgetDescriptor(reopened);
    return reopened;
}

bool isLogFileNow(int opened) noexcept {
    const int current = FileDescriptor.load();
    return current >= 0 && current != opened && holdsTheFile(current) && holdsTheFile(opened);
}

void adoptLogFileDescriptor(int opened, const std::string& path) noexcept {
    const int current = FileDescriptor.load();
    // A number that no longer holds the previous log file belongs to the
    // program, or to nobody, and `opened` may be that very number: it is
    // neither replaced nor closed.
    const bool held = current >= 0 && current != opened && holdsTheFile(current);
    const bool sameFile = held && holdsTheFile(opened);
    int number = opened;
    // The same number, another file: a FIFO, say, where a regular file was.
    if (held && Platform::replaceDescriptor(opened, current)) number = current;
    rememberFileOf(number);
    HeldPath = &path;
    Lost.store(false);
    FileDescriptor.store(number);
    if (held) ::close(number == current ? opened : current);
    forgetDescriptor(number, sameFile && number == current ? FileEnd::AsWritten : FileEnd::LineEnd);
}

void adoptRotatedLogFile(int opened) noexcept {
    if (HeldPath)
        adoptLogFileDescriptor(opened, *HeldPath);
    else
        ::close(opened);
}

void releaseLogFileDescriptor() noexcept {
    const int current = FileDescriptor.load();
    HeldPath = nullptr;
    Lost.store(false);
    if (current < 0) return;
    if (!holdsTheFile(current)) {
        FileDescriptor.store(-1);
        return;
    }
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0 && Platform::replaceDescriptor(nothing, current)) {
        ::close(nothing);
        rememberFileOf(current); // /dev/null, on the facility's number still
        return;
    }
    if (nothing >= 0) ::close(nothing);
    FileDescriptor.store(-1);
    ::close(current);
}

} // namespace Vostrel::Log::detail
