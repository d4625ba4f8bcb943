// The last lines of a program that carries the facility itself: those that a
// static destructor logs after the facility's own exit-time write (an object
// of the program's own files, built before the facility's), and those that
// wait in the log file's buffer at quick_exit(). Every one is in the log
// file, in order.
#include "fixture_lines.h"

#include "crash_site.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace crash_test;

namespace {

struct Ending {
    const char* name; // the program's argument
    std::vector<std::string> bodies;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

const Ending Endings[] = {
    {"exit",
     {exit_lines::BeforeTheEnd, exit_lines::ShutdownMessage, exit_lines::ShutdownError,
      exit_lines::ShutdownInsertion}},
    {"quick-exit", {exit_lines::BeforeTheEnd, exit_lines::ShutdownMessage}},
};

// The log's lines, each without its header when it has the program's.
std::vector<std::string> bodiesAfterPrefix(const std::string& log) {
    const std::string head = "[" + std::string(exit_lines::Prefix) + " ";
    std::vector<std::string> bodies;
    for (std::string line : splitLines(log).whole) {
        const std::size_t time = line.find("][");
        const std::size_t end = time == std::string::npos ? time : line.find("] ", time);
        if (line.rfind(head, 0) == 0 && end != std::string::npos) line.erase(0, end + 2);
        bodies.push_back(line);
    }
    return bodies;
}

class LastLines : public ::testing::TestWithParam<Ending> {};

TEST_P(LastLines, ReachTheLogFileWhole) {
    const CrashSite site = CrashSite::alone(EXIT_LINES_PROGRAM);

    const RunResult result = site.run({GetParam().name});

    EXPECT_EQ(howItEnded(result), exitedWith(0)) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string log = site.logText();
    EXPECT_EQ(bodiesAfterPrefix(log), GetParam().bodies) << log;
    EXPECT_EQ(splitLines(log).cut, "");
}

INSTANTIATE_TEST_SUITE_P(EndedBy, LastLines, ::testing::ValuesIn(Endings),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

} // namespace
