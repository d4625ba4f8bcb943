/*
 * Runs a fixture in a child process and turns what it leaves, an exit status and a log file, into
 * values that tests compare. A site is set up once, with the fixture either as the program itself
 * or as a main library under ravo; run() starts it and logText() then reads its log. The free
 * functions take that text apart: into whole lines, into bodies without their headers, and into
 * what was logged before the crash's description and the description itself. standardLines() gives
 * the lines to expect in the first part.
 */
#include "crash_site.h"

#include "line_check.h"
#include "logged_lines.h"

#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cstring>

namespace crash_test {

namespace {

constexpr rlim_t UsualStack = 8u * 1024u * 1024u;

// Whatever stack limit the caller has (unlimited, say), the fixture's deep
// recursion meets a bound, as it would for most users.
rlimit usualStackLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_STACK, &limit);
    // A soft limit may not exceed the hard one: a hard limit of 4 MiB gives 4 MiB, an unlimited
    // one gives 8 MiB.
    limit.rlim_cur = std::min(UsualStack, limit.rlim_max);
    return limit;
}

} // namespace

CrashSite::CrashSite(const path& fixture, bool underRavo) : program(fixture) {
    if (!underRavo) return;
    // Under ravo the executable is ravo's, and the fixture goes into the same directory as its
    // main library.
    program = ravo_test::installRavo(dir.path() / "app");
    ravo_test::installMainLibrary(fixture, dir.path() / "app");
}

CrashSite CrashSite::underRavo(const path& library) {
    return CrashSite(library, true);
}

CrashSite CrashSite::alone(const path& program) {
    return CrashSite(program, false);
}

RunResult CrashSite::run(const std::vector<std::string>& arguments, const RunSetting& setting,
                         const std::vector<std::string>& environment) const {
    // An earlier run's log must not be taken for this one's when the fixture writes nothing.
    ravo_test::fs::remove(logFile);
    ravo_test::RunOptions options;
    options.executable = program;
    // The fixture finds the log's path in argv[1] and the test's own arguments from argv[2] on.
    options.argv = {program.string(), logFile.string()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.env = ravo_test::baseEnvironment(dir.path());
    options.env.insert(options.env.end(), environment.begin(), environment.end());
    // The fixtures crash on purpose, so no core files are wanted from them.
    options.limits = {{RLIMIT_CORE, rlimit{0, 0}}, {RLIMIT_STACK, usualStackLimit()}};
    // An ignored signal stays ignored across an exec, where a handler would not.
    options.inChild = [&setting] {
        for (int number : setting.ignored)
            if (signal(number, SIG_IGN) == SIG_ERR)
                return "cannot ignore signal " + std::to_string(number);
        return std::string();
    };
    // Signals wait for the fixture's "ready" line, so that they do not arrive before it is
    // prepared, and go out once however often more output comes.
    bool sent = false;
    options.onOutput = [&](pid_t child, const std::string& out) {
        if (sent || out.find("ready\n") == std::string::npos) return;
        sent = true;
        for (int number : setting.sentWhenReady)
            kill(child, number);
    };
    return ravo_test::run(options);
}

std::string CrashSite::logText() const {
    return ravo_test::readFile(logFile);
}

std::string killedBy(int signal) {
    // The abbreviation comes without its "SIG", "ABRT" for 6, and is null for a number without a
    // name, which is then written as a number.
    const char* name = sigabbrev_np(signal);
    return "killed by " + (name ? "SIG" + std::string(name) : "signal " + std::to_string(signal));
}

std::string exitedWith(int status) {
    return "exited with " + std::to_string(status);
}

std::string howItEnded(const RunResult& result) {
    // Tested first, since a child that was never started has no status worth reading.
    if (!result.setupError.empty()) return "not started: " + result.setupError;
    return result.exited ? exitedWith(result.status) : killedBy(result.signal);
}

LogLines splitLines(const std::string& text) {
    LogLines lines;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.whole.push_back(text.substr(start, end - start));
    // What follows the last newline: "one\ntwo" leaves "two" here, and text that ends in a newline
    // leaves it empty.
    lines.cut = text.substr(start);
    return lines;
}

std::string bodyOf(const std::string& line) {
    // A full header on channel 0 without a prefix: "[Level][YYYY/MM/DD:hh:mm:ss] ".
    for (const std::string level : {"Quiet", "Error", "Warning", "Message", "Verbose"}) {
        const std::string opening = "[" + level + "]";
        // The level has to match before the rest is cut out, which keeps substr() within the line.
        // A header of another shape stays on, and so shows up in a comparison.
        if (line.compare(0, opening.size(), opening) == 0 &&
            threads_test::parseTimeBracket(std::string_view(line).substr(opening.size())))
            return line.substr(opening.size() + threads_test::TimeBracketSize);
    }
    return line;
}

std::vector<std::string> bodiesOf(const std::string& logText) {
    std::vector<std::string> bodies;
    // A last line cut short is left out; splitLines() has it.
    for (const std::string& line : splitLines(logText).whole)
        bodies.push_back(bodyOf(line));
    return bodies;
}

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// "Fatal signal ...", "Terminating signal ..." or the line of a description
// asked for: the first line of an ending.
bool isSignalLine(const std::string& body) {
    return startsWith(body, "Fatal signal ") || startsWith(body, "Terminating signal ") ||
           startsWith(body, "Threads described on request, ");
}

// A described thread, a module of the frames, or the count past the last
// thread described.
bool isDescriptionLine(const std::string& body) {
    return startsWith(body, "Thread ") || startsWith(body, "Module ") ||
           body.find(" more threads not described") != std::string::npos;
}

// "#<digits> ...": a frame of the backtrace.
bool isFrameLine(const std::string& body) {
    std::size_t digits = 1;
    while (digits < body.size() && body[digits] >= '0' && body[digits] <= '9')
        ++digits;
    // For "#12 main" the count stops at 3, on the space; "# main" stops at 1 and is no frame. The
    // size is tested first, so an empty body is never indexed.
    return body.size() > digits && body[0] == '#' && digits > 1 && body[digits] == ' ';
}

} // namespace

bool isEndingLine(const std::string& body) {
    return isSignalLine(body) || isFrameLine(body) || isDescriptionLine(body);
}

EndedLog splitAtEnding(const std::vector<std::string>& bodies) {
    // Everything from the first signal line on is the ending, whatever its lines look like;
    // without such a line the ending is empty.
    const auto first = std::find_if(bodies.begin(), bodies.end(), isSignalLine);
    return {{bodies.begin(), first}, {first, bodies.end()}};
}

std::vector<std::string> standardLines(bool withMessages) {
    std::vector<std::string> lines;
    for (int i = 1; i <= crash_lines::PerLevel; ++i)
        lines.push_back(crash_lines::error(i));
    for (int i = 1; withMessages && i <= crash_lines::PerLevel; ++i)
        lines.push_back(crash_lines::message(i));
    return lines;
}

} // namespace crash_test
