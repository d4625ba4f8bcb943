// Where log output goes: standard error, a log file the sink opens itself for
// appending, or a stream the caller supplies.
//
// The output may change while other threads log: it is published before the
// old one is given up, never passes through "none" once set, and the log
// file objects are never freed, so a thread that still holds the old one
// hands its line to the rings, from which it reaches the new output whole,
// and before that thread's next line, which writes its ring out first.
#include "output/file/drain.h"
#include "output/file/file_descriptor.h"
#include "output/file/log_file.h"
#include "output/standard_error.h"
#include "output/stream_write.h"
#include "platform/platform.h"
#include "process_state.h"
#include "services/fork_safety.h"
#include "services/thread_cover.h"

#include <vostrel/log.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

namespace Vostrel::Log {
namespace {

// Whole lines reach a stream the sink does not own one at a time.
std::mutex StreamLock;
// The first use and every change of the output, one at a time.
std::mutex OutputLock;

// Log files given up are kept, since a thread may still hold one of them
// (or a reference to one of its streams), and stay reachable so that leak
// checkers see why.
std::mutex RetiredLock;
std::vector<LogFile*>* RetiredFiles = nullptr;
void retire(LogFile* file) {
    if (!file) return;
    const std::lock_guard<std::mutex> locked(RetiredLock);
    if (!RetiredFiles) RetiredFiles = new std::vector<LogFile*>;
    RetiredFiles->push_back(file);
}

void reportUnopenable(const std::string& path) {
    std::string line = "Vostrel::Log Error cannot open ";
    line += path;
    line += " for writing \n";
    detail::writeToStream(std::cerr, line.data(), line.size(), true);
}

void resolveLogFilePath() {
    if (!LogFilePath.empty()) return;
    if (const char* fromEnvironment = std::getenv("VOSTREL_LOG_FILE")) {
        LogFilePath = fromEnvironment;
        return;
    }
    const char* home = std::getenv("HOME");
    if (!home) return;
    LogFilePath = std::string(home) + "/Library/Logs/" + "vostrel.log";
    Platform::provideDefaultLogDirectory(home);
}

// Makes `file` the output: what the old output still had pending is written
// to it first, then the file takes the output's descriptor. With OutputLock.
void adopt(std::unique_ptr<LogFile> file) {
    LogFile* previous;
    {
        const detail::WriteLockGuard writing;
        detail::drainLocked(detail::currentDrainTarget());
        file->takeDescriptor();
        previous = OwnedFileStream.exchange(file.release(), std::memory_order_acq_rel);
    }
    retire(previous);
}

// The output is published only once it is settled, so that a thread logging
// meanwhile waits here rather than write to standard error what belongs in
// the file.
std::ostream& firstStream() {
    const std::lock_guard<std::mutex> resolving(OutputLock);
    if (LogFile* file = OwnedFileStream.load()) return file->threadStream();
    if (std::ostream* out = CurrentStream.load()) return *out;
    resolveLogFilePath();
    if (!LogFilePath.empty()) {
        if (std::unique_ptr<LogFile> file = LogFile::open(LogFilePath)) {
            adopt(std::move(file));
            return OwnedFileStream.load()->threadStream();
        }
        reportUnopenable(LogFilePath);
    }
    CurrentStream.store(&std::cerr);
    return std::cerr;
}

} // namespace

std::ostream& stream() {
    // A thread that logs only through its stream gets its signal stack too.
    detail::coverThisThread();
    if (LogFile* file = OwnedFileStream.load(std::memory_order_acquire))
        return file->threadStream();
    if (std::ostream* out = CurrentStream.load(std::memory_order_acquire)) {
        detail::writeOwnPendingLines();
        return *out;
    }
    return firstStream();
}

void setStream(std::ostream& out) {
    const std::lock_guard<std::mutex> changing(OutputLock);
    // Handing back the facility's own log file (setStream(stream())) keeps
    // it, and its path: giving it up would leave the output dangling.
    if (LogFile* file = OwnedFileStream.load(); file && file->isThreadStream(out)) return;
    LogFilePath.clear();
    LogFile* previous;
    {
        const detail::WriteLockGuard writing;
        detail::drainLocked(detail::currentDrainTarget());
        CurrentStream.store(&out, std::memory_order_release);
        previous = OwnedFileStream.exchange(nullptr, std::memory_order_acq_rel);
        if (previous) detail::releaseLogFileDescriptor();
    }
    retire(previous);
}

void setLogFile(const std::string& path) {
    std::unique_ptr<LogFile> file = LogFile::open(path);
    if (!file) {
        reportUnopenable(path);
        return;
    }
    const std::lock_guard<std::mutex> changing(OutputLock);
    LogFilePath = path;
    adopt(std::move(file));
}

const std::string& logFilePath() {
    return LogFilePath;
}

void flush() {
    if (OwnedFileStream.load() || detail::anyLinesPending()) detail::drainNow();
    if (OwnedFileStream.load()) return;
    if (std::ostream* out = CurrentStream.load()) detail::flushStream(*out);
}

namespace detail {

void writeLine(const char* text, std::size_t size, bool severe, std::int64_t stamp) noexcept {
    if (OwnedFileStream.load(std::memory_order_acquire)) {
        appendToLogFile(text, size, severe, stamp);
        return;
    }
    // The stream's own state decides what a failure does; no exception leaves
    // the end of a line, and a failed write is not tried again.
    try {
        std::ostream* current = CurrentStream.load(std::memory_order_acquire);
        std::ostream& out = current ? *current : stream();
        if (&out != current && OwnedFileStream.load(std::memory_order_acquire)) {
            // The first use opened the log file.
            appendToLogFile(text, size, severe, stamp);
            return;
        }
        // stream() has done so otherwise.
        if (current && !writeOwnPendingLines()) return;
        if (isPlainStandardError(out)) {
            writeToStandardError(text, size);
            return;
        }
        const iovec piece{const_cast<char*>(text), size};
        writeToCallerStream(out, &piece, 1);
    } catch (...) {
    }
}

void writeToCallerStream(std::ostream& out, const iovec* pieces, int count) noexcept {
    try {
        const std::lock_guard<std::mutex> writing(StreamLock);
        for (int i = 0; i < count; ++i)
            writeToStream(out, static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
    } catch (...) {
    }
}

namespace {
ForkHeld<std::mutex> OutputAcrossFork(OutputLock);
ForkHeld<std::mutex> StreamAcrossFork(StreamLock);
ForkHeld<std::mutex> RetiredAcrossFork(RetiredLock);
} // namespace

void lockSinkForFork() noexcept {
    OutputAcrossFork.prepare();
    StreamAcrossFork.prepare();
    RetiredAcrossFork.prepare();
}

void unlockSinkAfterFork(bool inChild) noexcept {
    RetiredAcrossFork.release(inChild);
    StreamAcrossFork.release(inChild);
    OutputAcrossFork.release(inChild);
}

} // namespace detail
} // namespace Vostrel::Log
