// The log file itself: its opening, the entry points for lines and
// insertions, and the final, crash and fork-child writes (log_file.h).
#include "output/file/log_file.h"

#include "output/file/crash_write.h"
#include "output/file/drain.h"
#include "output/file/file_descriptor.h"
#include "output/file/pending_lines.h"
#include "output/file/rotation.h"
#include "output/file/thread_stream.h"
#include "output/file/writer_thread.h"
#include "output/quiet_broken_output.h"
#include "output/standard_error.h"
#include "output/write_whole.h"
#include "process_state.h"
#include "services/wall_clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

namespace Vostrel::Log {
namespace {

std::atomic<std::uint64_t> NextSerial{1};

// A log that a process left with a cut last line (it ended in the middle of
// a write) gets a line end first, so that the next line starts on its own.
void endWithLineEnd(int descriptor, const std::string& path) {
    struct stat written {};
    if (fstat(descriptor, &written) != 0 || !S_ISREG(written.st_mode) || written.st_size == 0)
        return;
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (reader < 0) return;
    struct stat read {};
    char last = '\n';
    if (fstat(reader, &read) == 0 && read.st_dev == written.st_dev && read.st_ino == written.st_ino)
        if (pread(reader, &last, 1, written.st_size - 1) != 1) last = '\n';
    ::close(reader);
    if (last != '\n') detail::writeWhole(descriptor, "\n", 1);
}

// What a thread's stream handed over last began with a severe header.
thread_local bool SevereLineOpen = false;

// The thread that made the final write at exit, with the write lock; null
// before, or when it could not have the lock (a drain stuck in its write).
std::atomic<const void*> ExitingThread{nullptr};

// A line of the exiting thread after the final write: its static destructors
// and exit handlers that run after the facility's. It is the thread that ends
// the process, so a line of its is never cut by that end: it is written at
// once, whole, after everything that the final write took.
void writeAfterTheFinalWrite(const char* text, std::size_t size) noexcept {
    const int descriptor = detail::crashDrainTarget().descriptor;
    if (descriptor >= 0) detail::writeWhole(descriptor, text, size);
}

} // namespace

std::unique_ptr<LogFile> LogFile::open(const std::string& path) {
    int descriptor = detail::openForAppending(path);
    if (descriptor < 0) return nullptr;
    descriptor = detail::rotatedAtOpen(path, descriptor);
    try {
        return std::unique_ptr<LogFile>(new LogFile(descriptor, path));
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}

LogFile::LogFile(int descriptor, const std::string& path)
    : descriptor_(descriptor), path_(path), serial_(NextSerial.fetch_add(1)),
      locale_(std::locale()) {}

LogFile::~LogFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void LogFile::takeDescriptor() noexcept {
    // The end of the file in use may be that of a crash writer's write under
    // way, which the kernel extends a page at a time: a line end added after
    // that write would make an empty line. Whether our own last line there
    // was cut, the write layer knows.
    if (!detail::isLogFileNow(descriptor_)) endWithLineEnd(descriptor_, path_);
    detail::adoptLogFileDescriptor(descriptor_, path_);
    descriptor_ = -1;
    detail::noteLogFileTaken(path_);
}

std::ostream& LogFile::threadStream() {
    thread_local struct {
        std::uint64_t serial = 0;
        detail::ThreadFileStream* stream = nullptr;
    } Mine;
    if (Mine.serial == serial_) return *Mine.stream;
    auto made = std::make_unique<detail::ThreadFileStream>(*this, locale_);
    detail::ThreadFileStream* stream = made.get();
    {
        const std::lock_guard<std::mutex> keeping(streamsLock_);
        streams_.push_back(std::move(made));
    }
    Mine.serial = serial_;
    Mine.stream = stream;
    return *stream;
}

bool LogFile::isThreadStream(const std::ostream& out) const {
    const auto* buffer = dynamic_cast<const detail::ThreadFileBuffer*>(out.rdbuf());
    return buffer && buffer->file() == this;
}

namespace {
// This thread handed lines to a ring (any of its rings: a grown one leaves
// its lines in the one it outgrew) since it last saw them all written.
thread_local bool MayHavePendingLines = false;
} // namespace

namespace detail {

void appendToLogFile(const char* text, std::size_t size, bool severe,
                     std::int64_t microseconds) noexcept {
    if (isFinal()) {
        // After the final write: nowhere, and whole; but for the exiting thread.
        if (ExitingThread.load() == thisThread()) writeAfterTheFinalWrite(text, size);
        return;
    }
    if (microseconds == NoReading) microseconds = readWallClock().stamp();
    // Room below the microsecond for the lines of one thread that the clock
    // does not tell apart, so that their order never runs ahead of it.
    const std::int64_t stamp = microseconds * StampsPerMicrosecond;
    PendingLines* mine = PendingLines::ofThisThread();
    if (!mine) {
        drainThenWrite(text, size);
        return;
    }
    for (;;) {
        switch (mine->append(stamp, text, size)) {
        case PendingLines::Appended::Done:
            MayHavePendingLines = true;
            if (severe)
                drainNow();
            else
                noteLinePending(*mine);
            return;
        case PendingLines::Appended::Full:
            if (PendingLines* large = mine->grown()) {
                mine = large;
                break;
            }
            // Without memory for a larger ring, room in this one may never
            // be enough (the line may be longer than it): the line is
            // written now, after every line before it, for the cost of
            // that write.
            if (!mine->isLargest()) {
                drainThenWrite(text, size);
                return;
            }
            if (!waitForRoom(*mine)) return;
            break;
        case PendingLines::Appended::TooLong:
            drainThenWrite(text, size);
            return;
        }
    }
}

void appendInsertion(const char* text, std::size_t size) noexcept {
    const bool endsSevereLine = SevereLineOpen && std::memchr(text, '\n', size);
    appendToLogFile(text, size, endsSevereLine, NoReading);
    if (endsSevereLine) SevereLineOpen = false;
}

void flushLogFile() noexcept {
    SevereLineOpen = false;
    drainNow();
}

bool writeOwnPendingLines() noexcept {
    if (!MayHavePendingLines) return true;
    if (isFinal()) {
        // A crash writer's lines are out only once written, not once taken:
        // until the final write has marked every line written, a line of
        // this thread's written now could come before its own earlier ones.
        if (anyLinesUnwritten()) return false;
        MayHavePendingLines = false;
        return true;
    }
    drainNow();
    MayHavePendingLines = isFinal();
    return !MayHavePendingLines;
}

void noteSevereHeader() noexcept {
    if (OwnedFileStream.load(std::memory_order_acquire)) SevereLineOpen = true;
}

// A stream of the caller's may have gone before the exit handlers run.
// Every pending line, and then no drain writes again: under the write lock
// when it can be had within a bound, else as a crash writes.
void writeLogFileFinally() noexcept {
    stopWriterThread();
    if (!WriteLock::lockWithin(2000)) {
        writeForCrash();
        return;
    }
    drainLocked(crashDrainTarget());
    beginFinalWrite();
    ExitingThread.store(thisThread());
    WriteLock::unlock();
}

void writeLogFileForCrash() noexcept {
    writeForCrash();
}

void writeLogFileBeforeHandler() noexcept {
    writeBeforeHandler();
}

void resetLogFileAfterFork() noexcept {
    PendingLines::forgetParentsLines(PendingLines::ofThisThreadIfAny());
    resetWriteStateAfterFork();
    resetRotationAfterFork();
    resetWriterAfterFork();
}

} // namespace detail
} // namespace Vostrel::Log
