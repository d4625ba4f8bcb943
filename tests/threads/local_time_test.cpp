// The header's local time, from many threads, across daylight-saving changes
// and in zones with a half-hour offset: the real ravo runs under libfaketime,
// its clock set just before the change, and every header whose line was
// bracketed by two readings of Boost's local microsecond clock in the same
// second must give exactly those six fields.
#include "emulation.h"
#include "line_check.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <utility>

using namespace ravo_test;
using threads_test::parseTimeBracket;
using threads_test::TimeFields;

namespace {

struct ZoneCase {
    const char* name;
    const char* zone;
    TimeFields changeUtc;    // the moment of interest, in UTC
    TimeFields secondBefore; // the local second just before it
    TimeFields secondAfter;  // and the one that starts with it
};

void PrintTo(const ZoneCase& c, std::ostream* out) {
    *out << c.name;
}

const ZoneCase ZoneCases[] = {
    {"BerlinSpringForward",
     "Europe/Berlin",
     {2024, 3, 31, 1, 0, 0},
     {2024, 3, 31, 1, 59, 59},
     {2024, 3, 31, 3, 0, 0}},
    {"BerlinFallBack",
     "Europe/Berlin",
     {2024, 10, 27, 1, 0, 0},
     {2024, 10, 27, 2, 59, 59},
     {2024, 10, 27, 2, 0, 0}},
    {"AdelaideSpringForward",
     "Australia/Adelaide",
     {2024, 10, 5, 16, 30, 0},
     {2024, 10, 6, 1, 59, 59},
     {2024, 10, 6, 3, 0, 0}},
    {"AdelaideFallBack",
     "Australia/Adelaide",
     {2024, 4, 6, 16, 30, 0},
     {2024, 4, 7, 2, 59, 59},
     {2024, 4, 7, 2, 0, 0}},
    {"KolkataNewYear",
     "Asia/Kolkata",
     {2024, 12, 31, 18, 30, 0},
     {2024, 12, 31, 23, 59, 59},
     {2025, 1, 1, 0, 0, 0}},
};

std::string show(const TimeFields& f) {
    std::ostringstream out;
    for (int field : f)
        out << field << ' ';
    return out.str();
}

using LineKey = std::pair<int, int>; // thread, index

// "[clock Message][time] <thread> <index>" lines: the time of each. Lines of
// any other shape are counted in `malformed`, the first few kept in `shown`.
std::map<LineKey, TimeFields> headerTimes(const std::string& text, long& malformed,
                                          std::string& shown) {
    const std::string head = "[clock Message]";
    const std::size_t bodyAt = head.size() + threads_test::TimeBracketSize;
    std::map<LineKey, TimeFields> times;
    for (std::string_view line : threads_test::splitLines(text)) {
        const auto fields = line.substr(0, head.size()) == head
                                ? parseTimeBracket(line.substr(head.size()))
                                : std::nullopt;
        std::istringstream numbers(std::string(line.substr(std::min(line.size(), bodyAt))));
        LineKey key{-1, -1};
        const bool whole = fields && numbers >> key.first >> key.second && numbers.eof();
        if (!whole || !times.emplace(key, *fields).second) {
            if (++malformed <= 5) shown += "\n  " + std::string(line.substr(0, 120));
        }
    }
    return times;
}

class LocalTime : public ::testing::TestWithParam<ZoneCase> {
protected:
    void SetUp() override {
        fs::create_directories(home);
        installRavo(app);
        installMainLibrary(FIXTURE_LOCAL_TIME, app);
    }
    // The environment of a run whose clock reads `start` now.
    std::vector<std::string> environment(std::time_t start, const char* zone) const {
        std::vector<std::string> env = baseEnvironment(home);
        // An instrumented ravo would refuse a library preloaded before its runtime.
        for (std::string& entry : env)
            if (entry.rfind("ASAN_OPTIONS=", 0) == 0) entry += ":verify_asan_link_order=0";
        const long long offset = static_cast<long long>(start - std::time(nullptr));
        env.push_back(emulation::preloading(FAKETIME_LIBRARY));
        // A relative offset: the zone plays no part in it.
        env.push_back("FAKETIME=" + std::string(offset >= 0 ? "+" : "") + std::to_string(offset) +
                      "s");
        env.push_back(std::string("TZ=") + zone);
        return env;
    }

    TempDir dir;
    const fs::path app = dir.path() / "app";
    const fs::path home = dir.path() / "home";
};

TEST_P(LocalTime, EveryHeaderHasTheFieldsOfItsOwnSecond) {
    ASSERT_TRUE(fs::exists(FAKETIME_LIBRARY)) << "no libfaketime: run scripts/setup-debian test";
    const ZoneCase& c = GetParam();
    const std::time_t change = threads_test::utcSeconds(c.changeUtc);
    RunOptions o;
    o.executable = app / "ravo";
    o.argv = {o.executable.string(), "8", std::to_string(change + 2)};
    o.env = environment(change - 2, c.zone);

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err.substr(0, 2000);
    ASSERT_EQ(r.status, 0);
    long malformed = 0;
    std::string firstMalformed;
    const std::map<LineKey, TimeFields> headers = headerTimes(r.err, malformed, firstMalformed);
    EXPECT_EQ(malformed, 0) << "lines, the first:" << firstMalformed;

    std::istringstream readings(r.out);
    long bracketed = 0, compared = 0, wrong = 0;
    std::string firstWrong;
    bool sawBefore = false, sawAfter = false;
    LineKey key;
    TimeFields before, after;
    while (readings >> key.first >> key.second) {
        for (int& field : before)
            readings >> field;
        for (int& field : after)
            readings >> field;
        ++bracketed;
        const auto header = headers.find(key);
        if (header == headers.end() || before != after) continue;
        ++compared;
        sawBefore |= before == c.secondBefore;
        sawAfter |= before == c.secondAfter;
        if (header->second != before && ++wrong <= 5)
            firstWrong += "\n  header " + show(header->second) + "in the second " + show(before);
    }
    EXPECT_EQ(bracketed, static_cast<long>(headers.size()));
    EXPECT_EQ(wrong, 0) << "of " << compared << " headers, the first:" << firstWrong;
    EXPECT_GT(compared, 100);
    EXPECT_TRUE(sawBefore) << "no header compared in " << show(c.secondBefore);
    EXPECT_TRUE(sawAfter) << "no header compared in " << show(c.secondAfter);
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTime, ::testing::ValuesIn(ZoneCases),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
