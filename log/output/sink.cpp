// Where log output goes: standard error, a log file the sink opens itself for
// appending, or a stream the caller supplies.
#include "output/file/log_file.h"
#include "output/standard_error.h"
#include "output/stream_write.h"
#include "platform.h"
#include "process_state.h"

#include <vostrel/log.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

namespace Vostrel::Log {
namespace {

// Whole lines reach a stream the sink does not own one at a time.
std::mutex StreamLock;
// Threads that log for the first time at once resolve the output once.
std::mutex FirstUseLock;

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

// The new file becomes the output before the old one is destroyed, so that
// a crash handler never finds a destroyed file.
void adopt(std::unique_ptr<LogFile> file) {
    LogFile* previous = OwnedFileStream.exchange(file.release());
    CurrentStream.store(nullptr);
    delete previous;
}

// The output is published only once it is settled, so that a thread logging
// meanwhile waits here rather than write to standard error what belongs in
// the file.
std::ostream& firstStream() {
    const std::lock_guard<std::mutex> resolving(FirstUseLock);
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
    if (LogFile* file = OwnedFileStream.load(std::memory_order_acquire))
        return file->threadStream();
    if (std::ostream* out = CurrentStream.load(std::memory_order_acquire)) return *out;
    return firstStream();
}

void setStream(std::ostream& out) {
    LogFilePath.clear();
    // Handing back the facility's own log file (setStream(stream())) keeps it:
    // destroying it would leave the output dangling.
    if (LogFile* file = OwnedFileStream.load(); file && file->isThreadStream(out)) return;
    releaseOwnedFileStream();
    CurrentStream.store(&out);
}

void setLogFile(const std::string& path) {
    std::unique_ptr<LogFile> file = LogFile::open(path);
    if (!file) {
        reportUnopenable(path);
        return;
    }
    LogFilePath = path;
    adopt(std::move(file));
}

const std::string& logFilePath() {
    return LogFilePath;
}

void flush() {
    if (LogFile* file = OwnedFileStream.load()) {
        file->threadStream().flush();
        file->flush();
        return;
    }
    if (std::ostream* out = CurrentStream.load()) detail::flushStream(*out);
}

namespace detail {

void writeLine(const char* text, std::size_t size, bool severe, std::int64_t stamp) noexcept {
    if (LogFile* file = OwnedFileStream.load(std::memory_order_acquire)) {
        file->appendLine(text, size, severe, stamp);
        return;
    }
    // The stream's own state decides what a failure does; no exception leaves
    // the end of a line, and a failed write is not tried again.
    try {
        std::ostream* current = CurrentStream.load(std::memory_order_acquire);
        std::ostream& out = current ? *current : stream();
        if (isPlainStandardError(out)) {
            writeToStandardError(text, size);
            return;
        }
        const std::lock_guard<std::mutex> writing(StreamLock);
        writeToStream(out, text, size);
    } catch (...) {
    }
}

void lockStreamsForFork() noexcept {
    StreamLock.lock();
    lockStandardErrorForFork();
}

void unlockStreamsAfterFork(bool inChild) noexcept {
    unlockStandardErrorAfterFork(inChild);
    StreamLock.unlock();
}

} // namespace detail
} // namespace Vostrel::Log
