// The test kit: the capture of the lines, and the reset between tests.
#include <vostrel/log_testing.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

extern char** environ;

namespace Vostrel::LogTesting {
namespace {

void unsetLogVariables() {
    // The names are copied out before any is removed: unsetenv rearranges environ, so removing
    // during the walk could skip an entry.
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "VOSTREL_", 8) == 0)
            names.emplace_back(*entry, std::strcspn(*entry, "="));
    for (const std::string& name : names)
        ::unsetenv(name.c_str());
}

// A full header is "[...][YYYY/MM/DD:hh:mm:ss] ", a short one "[name] ";
// a line on a terse channel 0 has none.
std::string bodyOf(const std::string& line) {
    if (line.empty() || line[0] != '[') return line;
    std::size_t end = line.find("] ");
    const std::size_t timeStart = line.find("][");
    if (timeStart != std::string::npos && (end == std::string::npos || timeStart < end))
        end = line.find("] ", timeStart + 2);
    // Without a closing bracket and space the line comes back whole. end + 2 is at most the line's
    // size, so a header with nothing after it gives an empty body.
    return end == std::string::npos ? line : line.substr(end + 2);
}

} // namespace

void resetLog() {
    unsetLogVariables();
    Log::detail::restoreStartState();
}

// The members are initialised in the order they are declared: callerStream() may be what first
// settles the log file's path, so the path is copied after it, and both come before setStream(),
// which clears it.
CapturedLog::CapturedLog()
    : previousStream_(Log::detail::callerStream()), previousFile_(Log::logFilePath()) {
    Log::setStream(out_);
}

CapturedLog::~CapturedLog() {
    if (previousStream_)
        Log::setStream(*previousStream_);
    else if (!previousFile_.empty())
        Log::setLogFile(previousFile_);
    else
        Log::setStream(std::cerr);
}

std::string CapturedLog::text() const {
    return out_.str();
}

std::vector<std::string> CapturedLog::lines() const {
    std::vector<std::string> whole;
    const std::string all = out_.str();
    std::size_t start = 0;
    // Only text closed by a newline counts: "one\ntwo" gives just "one", and an empty line gives
    // an empty string.
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        whole.push_back(all.substr(start, end - start));
    return whole;
}

std::vector<std::string> CapturedLog::bodies() const {
    std::vector<std::string> result;
    for (const std::string& line : lines())
        result.push_back(bodyOf(line));
    return result;
}

void CapturedLog::clear() {
    // The stream stays the facility's output; only its buffer is emptied.
    out_.str("");
}

} // namespace Vostrel::LogTesting
