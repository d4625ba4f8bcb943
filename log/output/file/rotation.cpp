// The log file's size cap: the settings, the count of the file's size, the
// batch split at a line end and the renaming (rotation.h).
#include "output/file/rotation.h"

#include "configuration/file_limit_text.h"
#include "output/file/file_descriptor.h"
#include "output/file/write_state.h"
#include "output/standard_error.h"
#include "output/write_whole.h"

#include <vostrel/log.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Vostrel::Log {
namespace detail {
namespace {

// ---------------------------------------------------------- settings ----

std::atomic<std::uint64_t> LimitBytes{0}; // 0: no cap
std::atomic<unsigned> KeptFiles{DefaultKeptFiles};

void complain(const std::string& line) noexcept {
    writeToStandardError(line.data(), line.size());
}

// What the environment set, read once; a value it sets wins over the call's.
struct EnvironmentWord {
    bool setsLimit = false;
    bool setsKept = false;
};

EnvironmentWord readEnvironment() noexcept {
    EnvironmentWord word;
    try {
        if (const char* text = std::getenv("VOSTREL_LOG_FILE_LIMIT")) {
            if (const std::optional<std::uint64_t> bytes = parseByteSize(text)) {
                LimitBytes.store(*bytes);
                word.setsLimit = true;
            } else {
                complain(std::string("Vostrel::Log Error VOSTREL_LOG_FILE_LIMIT='") + text +
                         "' is not a size: give bytes, or a number with K, M or G (1024s), as "
                         "64M; the log file has no cap\n");
            }
        }
        if (const char* text = std::getenv("VOSTREL_LOG_FILE_KEEP")) {
            if (const std::optional<unsigned> kept = parseKeptFiles(text)) {
                KeptFiles.store(*kept);
                word.setsKept = true;
            } else {
                complain(std::string("Vostrel::Log Error VOSTREL_LOG_FILE_KEEP='") + text +
                         "' is not a count: give 0 to " + std::to_string(MostKeptFiles) +
                         "; the log file keeps " + std::to_string(DefaultKeptFiles) +
                         " renamed files\n");
            }
        }
    } catch (...) {
    }
    return word;
}

const EnvironmentWord& environmentWord() noexcept {
    static const EnvironmentWord word = readEnvironment();
    return word;
}

// ------------------------------------------------------------- files ----

// The log file as its drains see it: under the write lock. Never destroyed,
// since the writer thread may drain during the exit handlers.
struct TrackedFile {
    std::string path;       // absolute; empty while it is no regular file
    std::uint64_t size = 0; // at its open, plus what this process wrote since
    bool lineOpen = false;  // the last byte written is no line end
};

TrackedFile& trackedFile() noexcept {
    static TrackedFile* const file = new TrackedFile;
    return *file;
}

std::string numbered(const std::string& path, unsigned number) {
    return path + "." + std::to_string(number);
}

// Whether `path` still names the file that `descriptor` has: another process
// may have renamed it already.
bool stillAtItsPath(const std::string& path, int descriptor) noexcept {
    struct stat atPath {};
    struct stat held {};
    return ::stat(path.c_str(), &atPath) == 0 && ::fstat(descriptor, &held) == 0 &&
           atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino;
}

// <path>.<n> becomes <path>.<n+1>, the last kept one going, then <path>
// becomes <path>.1; with none kept, <path> goes. Only the run of numbers
// from 1 that exist moves, so that a rotation costs a rename for each file
// there is rather than for each that may be kept.
bool shiftRenamedFiles(const std::string& path) {
    const unsigned kept = KeptFiles.load();
    if (kept == 0) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    unsigned free = 1; // the number that the run moves into
    while (free < kept && ::access(numbered(path, free).c_str(), F_OK) == 0)
        ++free;
    for (unsigned number = free - 1; number >= 1; --number)
        ::rename(numbered(path, number).c_str(), numbered(path, number + 1).c_str());
    if (::rename(path.c_str(), numbered(path, 1).c_str()) == 0) return true;
    complain("Vostrel::Log Error cannot rename " + path + " to " + numbered(path, 1) + ": " +
             std::strerror(errno) + "; the log file grows past its cap\n");
    return false;
}

// A new file at `path`, opened as the log file is, above the standard
// descriptors.
int openFresh(const std::string& path) noexcept {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0 || descriptor > STDERR_FILENO) return descriptor;
    const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(descriptor);
    return moved;
}

// Another process rotating the same file waits, so that the two never shift
// the renamed files at once; it then finds the path taken by the newer file
// and joins it. A record lock belongs to the process, so that a child of
// fork() is kept apart too.
void holdAgainstOtherProcesses(int descriptor, short type) noexcept {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    while (fcntl(descriptor, F_SETLKW, &whole) != 0 && errno == EINTR) {
    }
}

std::uint64_t sizeOf(int descriptor) noexcept {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || status.st_size < 0) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

// Renames the file that `held` has, unless another process did, and opens a
// new one at `path`, holding the file against other processes meanwhile.
// -1 when the file stays; `renameFailed` when renaming it failed.
int renameThenOpen(const std::string& path, int held, bool& renameFailed) noexcept {
    renameFailed = false;
    int opened = -1;
    holdAgainstOtherProcesses(held, F_WRLCK);
    try {
        renameFailed = stillAtItsPath(path, held) && !shiftRenamedFiles(path);
        if (!renameFailed) opened = openFresh(path);
    } catch (...) {
    }
    holdAgainstOtherProcesses(held, F_UNLCK);
    return opened;
}

// Under the write lock: a new file takes the number's place. False when the
// file stays: for good when it cannot be renamed; when only the opening
// failed, the renamed file goes on and the next batch tries again.
bool rotate(TrackedFile& file) noexcept {
    bool renameFailed = false;
    const int opened = renameThenOpen(file.path, logFileDescriptor(), renameFailed);
    if (renameFailed) file.path.clear();
    if (opened < 0) return false;
    adoptRotatedLogFile(opened);
    file.size = sizeOf(logFileDescriptor());
    file.lineOpen = false;
    return true;
}

// ------------------------------------------------------------ pieces ----

std::uint64_t totalOf(const iovec* pieces, int count) noexcept {
    std::uint64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    return total;
}

const char* bytesOf(const iovec& piece) noexcept {
    return static_cast<const char*>(piece.iov_base);
}

// The bytes up to the last line end within the first `room`, or 0.
std::uint64_t wholeLinesWithin(const iovec* pieces, int count, std::uint64_t room) noexcept {
    std::uint64_t start = 0, lastEnd = 0;
    for (int i = 0; i < count && start < room; start += pieces[i].iov_len, ++i) {
        const std::uint64_t looked = std::min<std::uint64_t>(pieces[i].iov_len, room - start);
        for (std::uint64_t at = looked; at > 0; --at)
            if (bytesOf(pieces[i])[at - 1] == '\n') {
                lastEnd = start + at;
                break;
            }
    }
    return lastEnd;
}

// The bytes up to the first line end, or all of them.
std::uint64_t firstLine(const iovec* pieces, int count) noexcept {
    std::uint64_t start = 0;
    for (int i = 0; i < count; start += pieces[i].iov_len, ++i)
        if (const void* end = std::memchr(pieces[i].iov_base, '\n', pieces[i].iov_len))
            return start +
                   static_cast<std::uint64_t>(static_cast<const char*>(end) - bytesOf(pieces[i])) +
                   1;
    return start;
}

// The byte at `offset` into the pieces. A crash writer in a handler on this
// thread may have written the rest of the batch meanwhile, using the pieces
// up: past their end, the batch's last byte, a line end, is gone too.
char byteAt(const iovec* pieces, int count, std::uint64_t offset) noexcept {
    for (int i = 0; i < count; ++i) {
        if (offset < pieces[i].iov_len) return bytesOf(pieces[i])[offset];
        offset -= pieces[i].iov_len;
    }
    return '\n';
}

// Writes the first `bytes` of the pieces and leaves `pieces` and `count` on
// the rest; a piece cut in two keeps its second part.
void writePrefix(int descriptor, iovec*& pieces, int& count, std::uint64_t bytes) noexcept {
    int whole = 0;
    std::uint64_t inWhole = 0;
    while (whole < count && inWhole + pieces[whole].iov_len <= bytes)
        inWhole += pieces[whole++].iov_len;
    const std::uint64_t part = bytes - inWhole;
    if (part == 0) {
        writevTakenLines(descriptor, pieces, whole);
    } else {
        // While its first part is written, the piece cut in two no longer
        // holds its second: a handler on this thread that wrote the rest of
        // the batch (the crash writer does) would leave that out. Signals
        // wait until the piece is whole again.
        sigset_t every, saved;
        sigfillset(&every);
        pthread_sigmask(SIG_BLOCK, &every, &saved);
        const iovec split = pieces[whole];
        pieces[whole].iov_len = static_cast<std::size_t>(part);
        writevTakenLines(descriptor, pieces, whole + 1);
        pieces[whole] = {const_cast<char*>(bytesOf(split)) + part,
                         split.iov_len - static_cast<std::size_t>(part)};
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    pieces += whole;
    count -= whole;
}

} // namespace

int rotatedAtOpen(const std::string& path, int descriptor) noexcept {
    environmentWord();
    const std::uint64_t limit = LimitBytes.load();
    struct stat status {};
    if (limit == 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) < limit)
        return descriptor;
    // The drains may be rotating this very path, as the current output.
    const WriteLockGuard locked;
    bool renameFailed = false;
    const int opened = renameThenOpen(path, descriptor, renameFailed);
    if (opened < 0) return descriptor;
    ::close(descriptor);
    return opened;
}

void noteLogFileTaken(const std::string& path) noexcept {
    TrackedFile& file = trackedFile();
    struct stat status {};
    try {
        file.path.clear();
        if (::fstat(logFileDescriptor(), &status) != 0 || !S_ISREG(status.st_mode)) return;
        file.path = path;
        if (path.front() != '/')
            if (char* directory = ::getcwd(nullptr, 0)) {
                file.path = std::string(directory) + "/" + path;
                std::free(directory);
            }
        file.size = static_cast<std::uint64_t>(status.st_size);
        file.lineOpen = false;
    } catch (...) {
        file.path.clear();
    }
}

void writevWithinLimit(int descriptor, iovec* pieces, int count) noexcept {
    TrackedFile& file = trackedFile();
    if (file.path.empty() || descriptor != logFileDescriptor()) {
        writevTakenLines(descriptor, pieces, count);
        return;
    }
    std::uint64_t left = totalOf(pieces, count);
    bool fresh = false; // just rotated: its first line goes in whatever its size
    while (left > 0) {
        const std::uint64_t limit = LimitBytes.load(std::memory_order_relaxed);
        std::uint64_t fitting = left;
        if (limit != 0 && file.size + left > limit) {
            fitting = wholeLinesWithin(pieces, count, limit > file.size ? limit - file.size : 0);
            // A line longer than the cap goes whole into a file of its own;
            // a line that the file has begun ends there.
            if (fitting == 0 && (fresh || file.size == 0 || file.lineOpen))
                fitting = firstLine(pieces, count);
        }
        if (fitting > 0) {
            file.lineOpen = byteAt(pieces, count, fitting - 1) != '\n';
            writePrefix(descriptor, pieces, count, fitting);
            file.size += fitting;
            left -= fitting;
            fresh = false;
        }
        if (left == 0) return;
        if (!rotate(file)) {
            writevTakenLines(descriptor, pieces, count);
            file.size += left;
            return;
        }
        fresh = true;
    }
}

void resetRotationAfterFork() noexcept {
    TrackedFile& file = trackedFile();
    if (!file.path.empty()) file.size = sizeOf(logFileDescriptor());
}

} // namespace detail

void setLogFileLimit(std::uint64_t bytes, unsigned keep) {
    const detail::EnvironmentWord& word = detail::environmentWord();
    if (!word.setsLimit) detail::LimitBytes.store(bytes);
    if (!word.setsKept)
        detail::KeptFiles.store(keep < detail::MostKeptFiles ? keep : detail::MostKeptFiles);
}

} // namespace Vostrel::Log
