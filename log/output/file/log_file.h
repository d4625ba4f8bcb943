// The log file that the sink opens itself, shared by every thread that logs.
//
// Each thread gathers its lines in a buffer of its own, so that threads do
// not queue up behind one lock for every line. The buffers are drained
// together, their lines merged in the order in which they were logged, and
// written with write() on a descriptor opened for appending, so that two
// processes sharing one log never overwrite each other. A crash handler can
// write the pending lines too: lines enter a buffer before its end is
// published, and one claim keeps two writers of the same lines apart.
#ifndef VOSTREL_LOG_LOG_FILE_H
#define VOSTREL_LOG_LOG_FILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vostrel::Log {

class LogFile {
public:
    // What one block of a thread's pending lines holds; a thread has two.
    static constexpr std::size_t ThreadRoom = 16 * 1024;

    // The file opened for appending (created when missing), or null when it
    // cannot be opened.
    static std::unique_ptr<LogFile> open(const std::string& path);
    // Writes what is pending and closes the file.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // A line that comes with no reading of the clock; appendLine reads it.
    static constexpr std::int64_t NoReading = 0;

    // One whole line, logged at `microseconds` of the system clock, which
    // orders it among the lines of other threads. A severe line is written at
    // once, with every line logged before it; the others wait for a buffer to
    // fill, for a second to pass, or for a flush.
    void appendLine(const char* text, std::size_t size, bool severe,
                    std::int64_t microseconds) noexcept;
    // Bytes of one insertion on a thread's stream, kept together.
    void appendBytes(const char* text, std::size_t size) noexcept;
    // Writes every line appended so far.
    void flush() noexcept;
    // The same without a lock, with async-signal-safe calls only: for a
    // crash, when a thread that holds a lock may never give it back.
    void writePendingWithoutLock() noexcept;
    // Bytes of a crash's own, after the pending lines; async-signal-safe.
    void writeAfterPending(const char* text, std::size_t size) noexcept;

    // The calling thread's stream on this file: each insertion reaches the
    // file whole.
    std::ostream& threadStream();
    // Whether `out` is a thread's stream on this file.
    bool isThreadStream(const std::ostream& out) const;
    // Tells this file from any opened before or after it at the same address.
    std::uint64_t serial() const { return serial_; }

    // Held across fork(), with nothing pending, so that the child starts
    // with empty buffers and free locks.
    void lockForFork() noexcept;
    void unlockAfterFork(bool inChild) noexcept;

    struct PendingLines;
    struct ThreadLines;

private:
    LogFile(int descriptor);

    ThreadLines* linesOfThisThread() noexcept;
    ThreadLines* claimLines() noexcept;
    void drain() noexcept;
    void drainThenWrite(const char* text, std::size_t size) noexcept;
    void drainClaimed(bool buffersHeld) noexcept;
    void addSpan(PendingLines& block) noexcept;
    void writeAsItIs(PendingLines& block) noexcept;
    void mergeSpans() noexcept;
    void writeMerged() noexcept;
    void emptyWrittenBlocks(bool buffersHeld) noexcept;
    void claimWriting() noexcept;
    bool claimWritingFor(int milliseconds) noexcept;
    void releaseWriting() noexcept;

    const int descriptor_;
    const std::uint64_t serial_;
    // Every thread's buffer ever made for this file, newest first; a buffer
    // whose thread ended is taken over by the next new thread.
    std::atomic<ThreadLines*> threads_{nullptr};
    std::mutex registrationLock_;
    // One drain at a time, in the order the drains began.
    std::mutex drainLock_;
    // Held by whoever writes lines out: a drain, or a crash handler.
    std::atomic<bool> writing_{false};
    std::atomic<const void*> writer_{nullptr}; // the claim holder's thread
    // A drain's copy of the blocks; where each block's lines lie in it, with
    // the next line's time cached for the merge; the merged text waiting to
    // be written.
    struct Span {
        PendingLines* block;
        std::size_t blockFrom;      // where the copy begins in the block
        std::size_t start, at, end; // in the copy
        std::int64_t stamp;
    };
    std::vector<char> staging_;
    std::vector<Span> spans_;
    std::vector<char> merged_;
};

} // namespace Vostrel::Log

#endif
