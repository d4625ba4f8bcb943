// Runs a crash fixture as a user would meet it (under a copy of the real ravo,
// or a program of its own) and reads back the log file that it wrote.
#ifndef VOSTREL_TESTS_CRASH_CRASH_SITE_H
#define VOSTREL_TESTS_CRASH_CRASH_SITE_H

#include "harness.h"

#include <string>
#include <vector>

namespace crash_test {

using ravo_test::RunResult;
using ravo_test::fs::path;

// What a run adds to the fixture's command line: signals ignored from the
// start, as nohup leaves SIGHUP, and signals sent, in this order, once the
// fixture printed "ready" on its standard output.
struct RunSetting {
    std::vector<int> ignored;
    std::vector<int> sentWhenReady;
};

// A directory of its own holding the program to run and the log file.
class CrashSite {
public:
    // A copy of ravo with `library` beside it as the main library.
    static CrashSite underRavo(const path& library);
    // `program` as it is, a program that carries the facility itself.
    static CrashSite alone(const path& program);

    // Runs the program with the log file's path, then `arguments`, with core
    // dumps off and the usual 8 MiB stack (which ravo raises). Each run
    // starts without a log file. `environment` (NAME=value) is added to the
    // usual one.
    RunResult run(const std::vector<std::string>& arguments = {}, const RunSetting& setting = {},
                  const std::vector<std::string>& environment = {}) const;
    std::string logText() const;

private:
    CrashSite(const path& fixture, bool underRavo);

    ravo_test::TempDir dir;
    path program;
    path logFile = dir.path() / "crash.log";
};

// How a run ended, in words that a failed expectation shows.
std::string howItEnded(const RunResult& result);
std::string killedBy(int signal);
std::string exitedWith(int status);

// A log file cut at its line ends: the whole lines, without '\n', and
// whatever follows the last line end.
struct LogLines {
    std::vector<std::string> whole;
    std::string cut;
};
LogLines splitLines(const std::string& text);

// What follows a line's full header, or the whole line when it has no
// well-formed one (so that a comparison of bodies shows a broken header).
std::string bodyOf(const std::string& line);
// The bodies of a log file's whole lines, in order; a cut last line is left out.
std::vector<std::string> bodiesOf(const std::string& logText);

// A log's bodies cut where the lines on how the process ended begin: the
// first line that names the fatal or terminating signal.
struct EndedLog {
    std::vector<std::string> logged;
    std::vector<std::string> ending;
};
EndedLog splitAtEnding(const std::vector<std::string>& bodies);
// Whether a body is one of those lines: the signal's, a frame's ("#3 ..."),
// a described thread's or a module's.
bool isEndingLine(const std::string& body);

// The bodies that the fixtures log before they end: the Error lines, then
// (when `withMessages`) the Message lines.
std::vector<std::string> standardLines(bool withMessages = true);

} // namespace crash_test

#endif
