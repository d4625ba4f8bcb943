// Lines logged at any point of a thread's end, also from a pthread_key
// destructor that runs after the facility's own step there, under the real
// ravo: every one reaches the log file, whole and in its thread's order,
// whatever ring the thread's earlier lines were in.
#include "fixture_lines.h"
#include "ravo_site.h"

#include "crash_site.h"
#include "line_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace edges_test;
using crash_test::exitedWith;
using crash_test::howItEnded;

namespace {

class LinesAtThreadEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(LinesAtThreadEnd, FromAKeyDestructorAfterTheFacilitysAllReachTheFile) {
    const RavoSite site(FIXTURE_THREAD_END);
    const path logFile = site.file("thread_end.log");
    const bool large = std::string(GetParam()) == "large";
    const int lines =
        (large ? thread_end_lines::LinesInLargeRing : thread_end_lines::LinesInSmallRing) +
        thread_end_lines::LinesAtEnd;

    const RunResult result = ravo_test::run(site.options({logFile.string(), GetParam()}));

    ASSERT_EQ(howItEnded(result), exitedWith(0)) << result.err.substr(0, 4000);
    // The numbered lines apart, the main thread's two and one insertion from
    // each thread's end.
    const std::string text = ravo_test::readFile(logFile);
    std::string numbered, others;
    for (std::string_view line : threads_test::splitLines(text))
        (line.find("/worker ") != std::string_view::npos ? numbered : others)
            .append(line.data(), line.size())
            .push_back('\n');
    EXPECT_TRUE(threads_test::holdsNumberedLines(numbered, thread_end_lines::Threads, lines));
    for (int t = 0; t < thread_end_lines::Threads; ++t)
        EXPECT_NE(others.find("\n" + thread_end_lines::insertionOf(t)), std::string::npos)
            << "thread " << t << "'s insertion at its end is missing:\n"
            << others;
    EXPECT_NE(others.find("] threads ended\n"), std::string::npos) << others;
}

// "small": the thread's lines fit the small ring it starts with; "large":
// it grew into a ring mapped on its own.
INSTANTIATE_TEST_SUITE_P(Ring, LinesAtThreadEnd, ::testing::Values("small", "large"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
