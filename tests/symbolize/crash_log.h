// The real logs that the symbolizer's tests read: the fixture library,
// stripped, run under a copy of the real ravo, and each log as the handler
// wrote it. Also what the tests know of the fixture: the lines its frames
// name, the function at a module offset, and a file's build-id as elfutils'
// readelf reads it.
#ifndef VOSTREL_TESTS_SYMBOLIZE_CRASH_LOG_H
#define VOSTREL_TESTS_SYMBOLIZE_CRASH_LOG_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace symbolize_test {

// How the fixture's description came: the entry's fault (the default
// header), SIGQUIT, or Log::describeThreads() twice (the precise header).
enum class Described { Crash, Quit, Describe };

struct CrashLog {
    std::string text;              // the log file as written
    std::filesystem::path library; // the main library's path as the frames name it
    std::string buildId;           // of that library
    std::string howItEnded;        // for a failed expectation
};

// Runs the fixture once per run and test program and keeps its log.
const CrashLog& fixtureLog(Described run);
inline const CrashLog& fixtureCrash() {
    return fixtureLog(Described::Crash);
}

// The GNU build-id of `file`, lowercase hexadecimal; empty when it has none.
std::string buildIdOf(const std::filesystem::path& file);

// The number of the fixture source's line marked "// frame: <mark>".
int markedLine(const std::string& mark);

// The function of the fixture that holds `moduleOffset`, as the unstripped
// build's symbol table names it, demangled; empty where none does.
std::string fixtureFunctionAt(std::uint64_t moduleOffset);

// A frame line as the tests read it (with the symbolizer's own reading of
// the format, whose cases its own test checks): "<header>#<index> 0x<address>
// ... (<module>+0x<offset>)".
struct ParsedFrame {
    std::string start; // the header, index and address, and the space after them
    unsigned index = 0;
    std::string module; // empty for "(?)"
    std::uint64_t moduleOffset = 0;
    std::string modulePart; // "(<module>+0x<offset>)" as printed
};
std::optional<ParsedFrame> parseFrame(const std::string& line);

std::vector<std::string> linesOf(const std::string& text);

} // namespace symbolize_test

#endif
