// Per-channel switches: enabled channels and terse channels. Each scenario
// runs in a fresh process, so "no set yet" is the real start-up state.
#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vostrel;

namespace {

constexpr ChannelId Largest = 4294967295u;

// Ids probed after every scenario, besides those it names.
const ChannelId Probes[] = {0, 1, 3, 4, 5, 6, 7, 2147483648u, Largest - 1, Largest};

struct Scenario {
    const char* name;
    std::function<void()> steps;
    std::vector<ChannelId> enabled; // besides 0, which is always on
    std::vector<ChannelId> terse;
};

void PrintTo(const Scenario& s, std::ostream* out) {
    *out << s.name;
}

Log::Channel id(ChannelId value) {
    return Log::Channel(value);
}

const Scenario Scenarios[] = {
    {"StartUp", [] {}, {}, {}},
    {"EnableTwice",
     [] {
         Log::enableChannel(id(5));
         Log::enableChannel(id(5));
     },
     {5},
     {}},
    {"EnableThenDisableTwice",
     [] {
         Log::enableChannel(id(5));
         Log::disableChannel(id(5));
         Log::disableChannel(id(5));
     },
     {},
     {}},
    {"DisableAndRemoveBeforeAnySet",
     [] {
         Log::disableChannel(id(5));
         Log::removeTerseChannel(id(5));
         Log::removeTerseChannel(id(0));
     },
     {},
     {}},
    {"EnableZeroCreatesNothing", [] { Log::enableChannel(id(0)); }, {}, {}},
    {"DisableZeroKeepsItOn",
     [] {
         Log::enableChannel(id(5));
         Log::disableChannel(id(0));
     },
     {5},
     {}},
    {"TerseZero", [] { Log::addTerseChannel(id(0)); }, {}, {0}},
    {"TerseZeroRemoved",
     [] {
         Log::addTerseChannel(id(0));
         Log::removeTerseChannel(id(0));
     },
     {},
     {}},
    {"StatesAreIndependent",
     [] {
         Log::enableChannel(id(5));
         Log::addTerseChannel(id(6));
     },
     {5},
     {6}},
    {"EnableTwoThenDisableBoth",
     [] {
         Log::enableChannel(id(3));
         Log::enableChannel(id(4));
         Log::disableChannel(id(3));
         Log::disableChannel(id(4));
     },
     {},
     {}},
    {"DisableOneOfTwo",
     [] {
         Log::enableChannel(id(3));
         Log::enableChannel(id(4));
         Log::disableChannel(id(3));
     },
     {4},
     {}},
    {"LargestIdOn",
     [] {
         Log::enableChannel(id(Largest));
         Log::addTerseChannel(id(Largest));
     },
     {Largest},
     {Largest}},
    {"LargestIdOnThenOff",
     [] {
         Log::enableChannel(id(Largest));
         Log::addTerseChannel(id(Largest));
         Log::disableChannel(id(Largest));
         Log::removeTerseChannel(id(Largest));
     },
     {},
     {}},
    // Ids compare unsigned: the top half of the range is not "negative".
    {"HighBitIds",
     [] {
         Log::enableChannel(id(2147483648u));
         Log::enableChannel(id(1));
         Log::addTerseChannel(id(2147483648u));
     },
     {1, 2147483648u},
     {2147483648u}},
};

class ChannelFilters : public testing::TestWithParam<Scenario> {};

bool contains(const std::vector<ChannelId>& ids, ChannelId wanted) {
    for (ChannelId id : ids)
        if (id == wanted) return true;
    return false;
}

TEST_P(ChannelFilters, ResultingStates) {
    const Scenario& s = GetParam();
    s.steps();
    std::vector<ChannelId> probes(std::begin(Probes), std::end(Probes));
    probes.insert(probes.end(), s.enabled.begin(), s.enabled.end());
    probes.insert(probes.end(), s.terse.begin(), s.terse.end());
    for (const ChannelId probe : probes) {
        EXPECT_EQ(Log::isChannelEnabled(id(probe)), probe == 0 || contains(s.enabled, probe))
            << "enabled, id " << probe;
        EXPECT_EQ(Log::hasFullHeader(id(probe)), !contains(s.terse, probe))
            << "full header, id " << probe;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ChannelFilters, testing::ValuesIn(Scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
