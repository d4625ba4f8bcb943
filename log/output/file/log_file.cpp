#include "output/file/log_file.h"

#include "output/crash_output.h"

#include "formatting/local_time.h"
#include "process_state.h"
#include "output/write_whole.h"

#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <streambuf>

namespace Vostrel::Log {
namespace {

// Held by a thread for the copy of one line into its own buffer, and by a
// drain for the copy of the whole buffer: short enough that spinning beats
// the sleep and wake-up of a mutex.
class SpinLock {
public:
    void lock() noexcept {
        for (int spins = 0; held_.exchange(true, std::memory_order_acquire);)
            while (held_.load(std::memory_order_relaxed))
                if (++spins > 100) sched_yield();
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// A pending line: when it was logged, its size, then its text.
constexpr std::size_t RecordHeader = sizeof(std::int64_t) + sizeof(std::uint32_t);

struct Record {
    std::int64_t stamp;
    std::uint32_t size;
    const char* text;
    std::size_t footprint() const { return RecordHeader + size; }
};

Record recordAt(const char* at) {
    Record record{};
    std::memcpy(&record.stamp, at, sizeof record.stamp);
    std::memcpy(&record.size, at + sizeof record.stamp, sizeof record.size);
    record.text = at + RecordHeader;
    return record;
}

// A line's place in the merge: its clock reading in microseconds, scaled by
// 1000 so that a thread whose lines come faster than one per microsecond can
// number them apart without running ahead of the clock.
constexpr std::int64_t OrderPerMicrosecond = 1000;

// Lines wait at most about this long while more keep coming.
constexpr std::int64_t LongestWait = 1000 * 1000 * OrderPerMicrosecond;

// Whether lines logged at `oldest` have waited long enough; a clock that was
// set back counts as a long wait too.
bool waitedTooLong(std::int64_t oldest, std::int64_t now) {
    const std::int64_t waited = now - oldest;
    return waited >= LongestWait || waited <= -LongestWait;
}

// Tells threads apart, also inside a signal handler: each has its own copy.
thread_local char ThreadIdentity;
const void* thisThread() noexcept {
    return &ThreadIdentity;
}

std::atomic<std::uint64_t> NextSerial{1};

} // namespace

// Lines of one thread waiting to be written. [handed, committed) is pending:
// records enter before committed moves past them, so that a writer without
// the lock sees whole lines only.
struct LogFile::PendingLines {
    std::atomic<std::size_t> committed{0};
    std::atomic<std::size_t> handed{0};
    std::size_t crashLimit = 0;   // what a crash writer takes of it
    std::int64_t oldestStamp = 0; // when its first pending line was logged
    char records[ThreadRoom];

    bool hasLines() const {
        return handed.load(std::memory_order_acquire) < committed.load(std::memory_order_acquire);
    }
    bool isEmpty() const {
        return committed.load(std::memory_order_acquire) == 0 &&
               handed.load(std::memory_order_acquire) == 0;
    }
    // Appends unless it does not fit.
    bool append(std::int64_t stamp, const char* text, std::size_t size) {
        const std::size_t at = committed.load(std::memory_order_relaxed);
        if (RecordHeader + size > ThreadRoom - at) return false;
        if (at == handed.load(std::memory_order_relaxed)) oldestStamp = stamp;
        const auto size32 = static_cast<std::uint32_t>(size);
        std::memcpy(records + at, &stamp, sizeof stamp);
        std::memcpy(records + at + sizeof stamp, &size32, sizeof size32);
        std::memcpy(records + at + RecordHeader, text, size);
        committed.store(at + RecordHeader + size, std::memory_order_release);
        return true;
    }
};

// A thread's two blocks of pending lines: it appends to one while a drain
// writes the other, so that it never waits for the disk while there is room.
struct alignas(64) LogFile::ThreadLines {
    SpinLock lock;              // its thread appends, a drain switches blocks and empties them
    int appending = 0;          // which block the thread appends to
    std::int64_t lastStamp = 0; // of the thread's last line
    PendingLines blocks[2];
    std::atomic<bool> owned{true};
    ThreadLines* next = nullptr;

    // Appends to the current block, or to the other one if that is empty; the
    // caller holds the lock. The thread's stamps only ever grow, so that the
    // merge keeps its lines in their order when the clock reads the same for
    // two of them, or goes back.
    bool append(std::int64_t stamp, const char* text, std::size_t size) {
        if (stamp <= lastStamp) stamp = lastStamp + 1;
        if (!appendStamped(stamp, text, size)) return false;
        lastStamp = stamp;
        return true;
    }
    bool appendStamped(std::int64_t stamp, const char* text, std::size_t size) {
        if (blocks[appending].append(stamp, text, size)) return true;
        if (!blocks[1 - appending].isEmpty()) return false;
        appending = 1 - appending;
        return blocks[appending].append(stamp, text, size);
    }
    // When the oldest of its pending lines was logged, if it has any.
    bool oldestPending(std::int64_t& stamp) const {
        bool any = false;
        for (const PendingLines& block : blocks)
            if (block.hasLines() && (!any || block.oldestStamp < stamp)) {
                stamp = block.oldestStamp;
                any = true;
            }
        return any;
    }
};

namespace {

// This thread's buffer on the current log file. At the thread's end the
// buffer is left to the next new thread, its pending lines still in it.
struct ThreadSlot {
    std::uint64_t serial = 0;
    LogFile::ThreadLines* lines = nullptr;
    ~ThreadSlot() {
        const LogFile* current = OwnedFileStream.load(std::memory_order_acquire);
        if (lines && current && current->serial() == serial)
            lines->owned.store(false, std::memory_order_release);
    }
};
thread_local ThreadSlot Slot;

// A thread's stream buffer on the log file: it gathers the bytes of one
// insertion and hands them over whole when the insertion ends (the stream is
// unitbuf).
class ThreadFileBuffer : public std::streambuf {
public:
    ~ThreadFileBuffer() override { handOver(); }

    void bind(LogFile* file) {
        if (file_ == file && serial_ == file->serial()) return;
        pending_.clear(); // bytes for a file that is gone
        file_ = file;
        serial_ = file->serial();
    }
    bool isBoundTo(const LogFile& file) const { return file_ == &file && serial_ == file.serial(); }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pending_.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char_type* text, std::streamsize size) override {
        pending_.append(text, static_cast<std::size_t>(size));
        return size;
    }
    int sync() override {
        handOver();
        return 0;
    }

private:
    // Only to the file that is still the output: an older one may be gone.
    void handOver() noexcept {
        if (pending_.empty()) return;
        LogFile* current = OwnedFileStream.load(std::memory_order_acquire);
        if (current == file_ && current->serial() == serial_)
            current->appendBytes(pending_.data(), pending_.size());
        pending_.clear();
    }

    LogFile* file_ = nullptr;
    std::uint64_t serial_ = 0;
    std::string pending_;
};

class ThreadFileStream : public std::ostream {
public:
    ThreadFileStream() : std::ostream(&buffer_) { setf(std::ios::unitbuf); }
    ThreadFileBuffer buffer_;
};

} // namespace

std::unique_ptr<LogFile> LogFile::open(const std::string& path) {
    // An embedded NUL would make the open quietly use a shorter path.
    if (path.find('\0') != std::string::npos) return nullptr;
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return nullptr;
    try {
        return std::unique_ptr<LogFile>(new LogFile(descriptor));
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}

LogFile::LogFile(int descriptor) : descriptor_(descriptor), serial_(NextSerial.fetch_add(1)) {
    merged_.reserve(2 * ThreadRoom);
}

LogFile::~LogFile() {
    drain();
    ::close(descriptor_);
    for (ThreadLines* lines = threads_.load(); lines;) {
        ThreadLines* next = lines->next;
        delete lines;
        lines = next;
    }
}

LogFile::ThreadLines* LogFile::linesOfThisThread() noexcept {
    if (Slot.serial == serial_) return Slot.lines;
    ThreadLines* lines = claimLines();
    // Field by field: a ThreadSlot made to assign from would give the buffer
    // up again as it goes.
    if (lines) {
        Slot.serial = serial_;
        Slot.lines = lines;
    }
    return lines;
}

LogFile::ThreadLines* LogFile::claimLines() noexcept {
    const std::lock_guard<std::mutex> registering(registrationLock_);
    for (ThreadLines* lines = threads_.load(std::memory_order_relaxed); lines;
         lines = lines->next) {
        bool ended = false;
        if (lines->owned.compare_exchange_strong(ended, true)) return lines;
    }
    auto* lines = new (std::nothrow) ThreadLines;
    if (!lines) return nullptr;
    lines->next = threads_.load(std::memory_order_relaxed);
    threads_.store(lines, std::memory_order_release);
    return lines;
}

void LogFile::appendLine(const char* text, std::size_t size, bool severe,
                         std::int64_t microseconds) noexcept {
    if (microseconds == NoReading) microseconds = detail::readWallClock().stamp();
    const std::int64_t stamp = microseconds * OrderPerMicrosecond;
    ThreadLines* mine = linesOfThisThread();
    if (!mine || size > ThreadRoom - RecordHeader) {
        drainThenWrite(text, size);
        return;
    }
    bool appended = false;
    bool stale = false;
    for (int attempt = 0; attempt < 2 && !appended; ++attempt) {
        {
            const std::lock_guard<SpinLock> locked(mine->lock);
            appended = mine->append(stamp, text, size);
            std::int64_t oldest = 0;
            stale = mine->oldestPending(oldest) && waitedTooLong(oldest, stamp);
        }
        if (!appended) drain(); // both blocks full: the drain empties them
    }
    if (!appended) {
        drainThenWrite(text, size);
        return;
    }
    if (severe || stale) drain();
}

void LogFile::appendBytes(const char* text, std::size_t size) noexcept {
    appendLine(text, size, false, NoReading);
}

void LogFile::flush() noexcept {
    drain();
}

void LogFile::drain() noexcept {
    drainThenWrite(nullptr, 0);
}

// A text that is not in the buffers (a line too long for them) goes out after
// everything logged before it, under the same claim.
void LogFile::drainThenWrite(const char* text, std::size_t size) noexcept {
    const std::lock_guard<std::mutex> draining(drainLock_);
    claimWriting();
    {
        const std::lock_guard<std::mutex> registering(registrationLock_);
        drainClaimed(false);
    }
    detail::writeWhole(descriptor_, text, size);
    releaseWriting();
}

namespace {
// A buffer's lock for a drain, unless the drain holds them all already.
class BufferLock {
public:
    BufferLock(SpinLock& lock, bool held) : lock_(lock), take_(!held) {
        if (take_) lock_.lock();
    }
    ~BufferLock() {
        if (take_) lock_.unlock();
    }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

private:
    SpinLock& lock_;
    bool take_;
};
} // namespace

// Writes every thread's pending lines, merged in the order they were logged.
// Each thread goes on in its other block meanwhile. Lines count as pending
// in their blocks until they are written, so that a crash in the middle of a
// drain still finds them. Called with the drain lock, the registration lock
// and the writing claim held.
void LogFile::drainClaimed(bool buffersHeld) noexcept {
    std::size_t threads = 0;
    for (ThreadLines* lines = threads_.load(); lines; lines = lines->next)
        ++threads;
    spans_.clear();
    staging_.clear();
    try {
        spans_.reserve(2 * threads);
        staging_.reserve(2 * threads * ThreadRoom);
    } catch (...) {
        // No memory to merge with: each block goes out as it is.
        for (ThreadLines* lines = threads_.load(); lines; lines = lines->next)
            for (PendingLines& block : lines->blocks)
                writeAsItIs(block);
        emptyWrittenBlocks(buffersHeld);
        return;
    }
    for (ThreadLines* lines = threads_.load(); lines; lines = lines->next) {
        const BufferLock locked(lines->lock, buffersHeld);
        PendingLines& current = lines->blocks[lines->appending];
        if (current.hasLines() && lines->blocks[1 - lines->appending].isEmpty())
            lines->appending = 1 - lines->appending;
        // What each block holds now: its thread only appends past it.
        for (PendingLines& block : lines->blocks)
            addSpan(block);
    }
    mergeSpans();
    emptyWrittenBlocks(buffersHeld);
}

// A copy of what the block holds now (its thread only appends past it): one
// sequential copy of lines that another processor wrote costs far less than
// reading them line by line in the merged order.
void LogFile::addSpan(PendingLines& block) noexcept {
    const std::size_t from = block.handed.load(std::memory_order_acquire);
    const std::size_t to = block.committed.load(std::memory_order_acquire);
    if (to <= from) return;
    const std::size_t at = staging_.size();
    staging_.insert(staging_.end(), block.records + from, block.records + to);
    spans_.push_back({&block, from, at, at, staging_.size(), recordAt(staging_.data() + at).stamp});
}

void LogFile::writeAsItIs(PendingLines& block) noexcept {
    const std::size_t to = block.committed.load(std::memory_order_acquire);
    for (std::size_t at = block.handed.load(std::memory_order_acquire); at < to;) {
        const Record record = recordAt(block.records + at);
        detail::writeWhole(descriptor_, record.text, record.size);
        at += record.footprint();
        block.handed.store(at, std::memory_order_release);
    }
}

void LogFile::mergeSpans() noexcept {
    merged_.clear();
    for (;;) {
        Span* earliest = nullptr;
        for (Span& span : spans_)
            if (span.at < span.end && (!earliest || span.stamp < earliest->stamp)) earliest = &span;
        if (!earliest) break;
        const Record record = recordAt(staging_.data() + earliest->at);
        if (merged_.size() + record.size > merged_.capacity()) writeMerged();
        merged_.insert(merged_.end(), record.text, record.text + record.size);
        earliest->at += record.footprint();
        if (earliest->at < earliest->end)
            earliest->stamp = recordAt(staging_.data() + earliest->at).stamp;
    }
    writeMerged();
}

// Writes the merged text, then marks its lines as written in their blocks.
void LogFile::writeMerged() noexcept {
    detail::writeWhole(descriptor_, merged_.data(), merged_.size());
    merged_.clear();
    for (const Span& span : spans_)
        span.block->handed.store(span.blockFrom + (span.at - span.start),
                                 std::memory_order_release);
}

void LogFile::emptyWrittenBlocks(bool buffersHeld) noexcept {
    for (ThreadLines* lines = threads_.load(); lines; lines = lines->next) {
        const BufferLock locked(lines->lock, buffersHeld);
        for (PendingLines& block : lines->blocks) {
            const std::size_t end = block.committed.load(std::memory_order_relaxed);
            if (end == 0 || block.handed.load(std::memory_order_relaxed) != end) continue;
            // The end first: a writer without the lock in between sees nothing
            // pending, never old lines again.
            block.committed.store(0, std::memory_order_release);
            block.handed.store(0, std::memory_order_release);
        }
    }
}

void LogFile::writePendingWithoutLock() noexcept {
    // Whoever holds the claim is writing these very lines: wait for it, but
    // not for ever, and not for this very thread, which a signal may have
    // interrupted in the middle of a drain.
    const bool claimed =
        writer_.load(std::memory_order_acquire) != thisThread() && claimWritingFor(2000);
    for (ThreadLines* lines = threads_.load(std::memory_order_acquire); lines; lines = lines->next)
        for (PendingLines& block : lines->blocks)
            block.crashLimit = block.committed.load(std::memory_order_acquire);
    // Merged as a drain merges them, without allocating: each round takes the
    // earliest line left.
    static char out[8192];
    std::size_t used = 0;
    for (;;) {
        PendingLines* earliest = nullptr;
        std::int64_t earliestStamp = 0;
        for (ThreadLines* lines = threads_.load(std::memory_order_acquire); lines;
             lines = lines->next)
            for (PendingLines& block : lines->blocks) {
                const std::size_t at = block.handed.load(std::memory_order_acquire);
                if (at >= block.crashLimit) continue;
                const std::int64_t stamp = recordAt(block.records + at).stamp;
                if (!earliest || stamp < earliestStamp) {
                    earliest = &block;
                    earliestStamp = stamp;
                }
            }
        if (!earliest) break;
        const std::size_t at = earliest->handed.load(std::memory_order_acquire);
        const Record record = recordAt(earliest->records + at);
        if (used + record.size > sizeof out) {
            detail::writeWhole(descriptor_, out, used);
            used = 0;
        }
        if (record.size > sizeof out) {
            detail::writeWhole(descriptor_, record.text, record.size);
        } else {
            std::memcpy(out + used, record.text, record.size);
            used += record.size;
        }
        earliest->handed.store(at + record.footprint(), std::memory_order_release);
    }
    detail::writeWhole(descriptor_, out, used);
    if (claimed) releaseWriting();
}

void LogFile::writeAfterPending(const char* text, std::size_t size) noexcept {
    detail::writeWhole(descriptor_, text, size);
}

void LogFile::claimWriting() noexcept {
    // Only a crash handler holds it for long.
    while (writing_.exchange(true, std::memory_order_acquire))
        sched_yield();
    writer_.store(thisThread(), std::memory_order_release);
}

bool LogFile::claimWritingFor(int milliseconds) noexcept {
    for (int waited = 0;; ++waited) {
        if (!writing_.exchange(true, std::memory_order_acquire)) {
            writer_.store(thisThread(), std::memory_order_release);
            return true;
        }
        if (waited == milliseconds) return false;
        const timespec oneMs{0, 1000000};
        nanosleep(&oneMs, nullptr);
    }
}

void LogFile::releaseWriting() noexcept {
    writer_.store(nullptr, std::memory_order_release);
    writing_.store(false, std::memory_order_release);
}

std::ostream& LogFile::threadStream() {
    // The buffer first, so that it outlives the stream at the thread's end.
    linesOfThisThread();
    thread_local ThreadFileStream stream;
    stream.buffer_.bind(this);
    return stream;
}

bool LogFile::isThreadStream(const std::ostream& out) const {
    const auto* buffer = dynamic_cast<const ThreadFileBuffer*>(out.rdbuf());
    return buffer && buffer->isBoundTo(*this);
}

void LogFile::lockForFork() noexcept {
    drainLock_.lock();
    claimWriting();
    registrationLock_.lock();
    // Every buffer held through the drain, so that no line slips in after it.
    for (ThreadLines* lines = threads_.load(); lines; lines = lines->next)
        lines->lock.lock();
    drainClaimed(true);
}

void LogFile::unlockAfterFork(bool inChild) noexcept {
    for (ThreadLines* lines = threads_.load(); lines; lines = lines->next) {
        // Only the forking thread lives on in the child.
        if (inChild && !(Slot.serial == serial_ && Slot.lines == lines)) lines->owned.store(false);
        lines->lock.unlock();
    }
    registrationLock_.unlock();
    releaseWriting();
    drainLock_.unlock();
}

namespace detail {

bool writeToOwnLogFile(const char* text, std::size_t size) noexcept {
    LogFile* file = OwnedFileStream.load(std::memory_order_acquire);
    if (!file) return false;
    file->writePendingWithoutLock();
    file->writeAfterPending(text, size);
    return true;
}

} // namespace detail

} // namespace Vostrel::Log
