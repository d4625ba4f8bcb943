// Where log output goes: standard error, a log file the sink opens itself for
// appending, or a stream the caller supplies.
#include "platform.h"
#include "process_state.h"

#include <vostrel/log.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

namespace Vostrel::Log {
namespace {

// An embedded NUL would make the open quietly use a shorter path, so such a
// path is reported as unopenable instead.
std::unique_ptr<std::ofstream> openForAppending(const std::string& path) {
    auto file = std::make_unique<std::ofstream>();
    if (path.find('\0') == std::string::npos) file->open(path, std::ios::out | std::ios::app);
    if (!file->is_open()) file->setstate(std::ios::failbit);
    return file;
}

void reportUnopenable(const std::string& path) {
    std::cerr << "Vostrel::Log Error cannot open " << path << " for writing " << std::endl;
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

std::ostream& firstStream() {
    CurrentStream = &std::cerr;
    resolveLogFilePath();
    if (LogFilePath.empty()) return std::cerr;
    std::unique_ptr<std::ofstream> file = openForAppending(LogFilePath);
    if (file->fail()) {
        file.reset();
        reportUnopenable(LogFilePath);
        return std::cerr;
    }
    OwnedFileStream = file.release();
    CurrentStream = OwnedFileStream;
    return *CurrentStream;
}

} // namespace

std::ostream& stream() {
    if (CurrentStream) return *CurrentStream;
    return firstStream();
}

void setStream(std::ostream& out) {
    LogFilePath.clear();
    // Handing back the facility's own log file would otherwise destroy the
    // stream that is about to become current.
    if (&out != OwnedFileStream) releaseOwnedFileStream();
    CurrentStream = &out;
}

void setLogFile(const std::string& path) {
    std::unique_ptr<std::ofstream> file = openForAppending(path);
    if (file->fail()) {
        file.reset();
        reportUnopenable(path);
        return;
    }
    LogFilePath = path;
    std::ofstream* previous = OwnedFileStream;
    OwnedFileStream = file.release();
    delete previous;
    CurrentStream = OwnedFileStream;
}

const std::string& logFilePath() {
    return LogFilePath;
}

void flush() {
    if (CurrentStream) CurrentStream->flush();
}

void writePendingOutput() noexcept {
    if (OwnedFileStream) OwnedFileStream->flush();
}

} // namespace Vostrel::Log
