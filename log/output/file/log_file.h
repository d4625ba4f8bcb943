// The log file that the sink opens itself, shared by every thread that logs.
//
// Each thread leaves its lines in a ring of its own (pending_lines.h); the
// writer thread (writer_thread.h) merges them in the order they were logged
// and writes them (drain.h), so that a thread never waits for the disk while
// its ring has room. A line at Warning or more severe is written by the end
// of its statement, together with every line logged before it.
//
// The file is reached through one descriptor of the facility's own
// (file_descriptor.h).
#ifndef VOSTREL_LOG_OUTPUT_FILE_LOG_FILE_H
#define VOSTREL_LOG_OUTPUT_FILE_LOG_FILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <locale>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vostrel::Log {

namespace detail {
class ThreadFileStream;
}

class LogFile {
public:
    // The file opened for appending (created when missing; a FIFO without a
    // reader fails rather than blocks), rotated first when it is at or past
    // the size cap (rotation.h); or null when it cannot be opened.
    static std::unique_ptr<LogFile> open(const std::string& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Makes this file the output's descriptor in place of the previous one,
    // whose file is closed, with a line end added first when the file ends
    // in a cut line. Under the write lock, after the previous output's
    // pending lines were written. The file in use already, set again, is not
    // looked at: a crash writer, which takes no lock, may be in the middle of
    // a write to it.
    void takeDescriptor() noexcept;

    // A stream on this file for the calling thread, made on its first call
    // and kept for as long as the process runs, so that it may be used from
    // any thread, also after the one that asked for it ended. Each insertion
    // reaches the file whole. Every such stream has the locale that was the
    // global one when this file became the output.
    std::ostream& threadStream();
    // Whether `out` is one of this file's thread streams.
    bool isThreadStream(const std::ostream& out) const;

private:
    LogFile(int descriptor, const std::string& path);

    int descriptor_; // until takeDescriptor
    const std::string path_;
    const std::uint64_t serial_;
    const std::locale locale_;
    std::mutex streamsLock_;
    std::vector<std::unique_ptr<detail::ThreadFileStream>> streams_;
};

namespace detail {

// A line that comes with no reading of the clock: the file reads it.
constexpr std::int64_t NoReading = 0;

// One whole line, logged at `microseconds` of the system clock, which orders
// it among the lines of other threads. A severe line is written at once,
// with every line logged before it; the others within the writer's window.
void appendToLogFile(const char* text, std::size_t size, bool severe,
                     std::int64_t microseconds) noexcept;
// The bytes of one insertion on a thread's stream, kept together. The one
// that ends a line begun by a severe header writes it through.
void appendInsertion(const char* text, std::size_t size) noexcept;
// Every line appended so far, written now.
void flushLogFile() noexcept;
// This thread's lines that wait in its rings, written now: before it writes
// a line to an output that takes lines at once. It may have found the log
// file still the output just as it changed, and handed its last lines to a
// ring after the change had written the rings out. False when they cannot
// be written now (the final write, or a crash's, has begun and will write
// them): a line written at once would then come before them, so the caller's
// goes nowhere, as a log file's line does then.
bool writeOwnPendingLines() noexcept;
// A header at Warning or more severe began a line on this thread's stream.
void noteSevereHeader() noexcept;

// The final write at exit (and quick_exit), and the one from a crash
// (async-signal-safe). After the final write at exit, lines go nowhere but
// those of the thread that made it, which are written at once.
void writeLogFileFinally() noexcept;
void writeLogFileForCrash() noexcept;
// Before a handler that may let the process go on: the pending lines, with
// the file left open (async-signal-safe).
void writeLogFileBeforeHandler() noexcept;
// In a child after fork(): the parent's pending lines are the parent's.
void resetLogFileAfterFork() noexcept;

} // namespace detail
} // namespace Vostrel::Log

#endif
