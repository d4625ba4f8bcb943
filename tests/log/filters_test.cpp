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
// The first id beyond the bits, which the ordered set holds.
constexpr ChannelId FirstBeyondBits = ChannelId{1} << 24;

// Ids probed after every scenario, besides those it names: the first ids,
// the edges of the bits' first growths, and the top of the range.
const ChannelId Probes[] = {0,
                            1,
                            3,
                            4,
                            5,
                            6,
                            7,
                            1023,
                            1024,
                            2048,
                            65535,
                            65536,
                            65537,
                            99999,
                            100001,
                            131071,
                            131072,
                            FirstBeyondBits - 1,
                            FirstBeyondBits,
                            FirstBeyondBits + 1,
                            2147483648u,
                            Largest - 1,
                            Largest};

// Ids below this are answered by VOSTREL_LOG's inline test alone, whatever
// the sets hold; at and above it an id may be passed on to the full test.
constexpr ChannelId AnsweredInline = 65536;

// Registers names until `count` ids are in use.
void registerNames(ChannelId count) {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    for (ChannelId next = registry.highestId() + 1; next < count; ++next)
        registry.registerName("channel-" + std::to_string(next));
}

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
    // The last id of the bits and the first beyond them, each alone: neither
    // answers for the other.
    {"LastIdOfTheBits",
     [] {
         Log::enableChannel(id(FirstBeyondBits - 1));
         Log::addTerseChannel(id(FirstBeyondBits - 1));
     },
     {FirstBeyondBits - 1},
     {FirstBeyondBits - 1}},
    {"FirstIdBeyondTheBits",
     [] {
         Log::enableChannel(id(FirstBeyondBits));
         Log::addTerseChannel(id(FirstBeyondBits));
     },
     {FirstBeyondBits},
     {FirstBeyondBits}},
    // Several ids beyond the bits, set in any order: each is found, the
    // lowest too.
    {"SeveralBeyondTheBits",
     [] {
         for (ChannelId value : {FirstBeyondBits + 1, 2147483648u, FirstBeyondBits + 5})
             Log::enableChannel(id(value));
         Log::addTerseChannel(id(2147483648u));
         Log::addTerseChannel(id(FirstBeyondBits + 1));
     },
     {FirstBeyondBits + 1, FirstBeyondBits + 5, 2147483648u},
     {FirstBeyondBits + 1, 2147483648u}},
    // The bits grow to cover ids up to 65535, whoever holds them; above that
    // ids go to the ordered set, and every id between the bits and the
    // lowest of those is still off.
    {"GrowingBits",
     [] {
         for (ChannelId value : {1023u, 1024u, 2048u, 65535u, 65536u, 100000u, 5000u})
             Log::enableChannel(id(value));
         Log::addTerseChannel(id(65535));
         Log::addTerseChannel(id(131072));
         Log::disableChannel(id(5000));
     },
     {1023, 1024, 2048, 65535, 65536, 100000},
     {65535, 131072}},
    // Registered ids are covered however high: the ids that the ordered set
    // held move into the bits when those grow past them.
    {"BitsGrowOverTheOrderedSet",
     [] {
         Log::enableChannel(id(65536));
         Log::enableChannel(id(100000));
         Log::addTerseChannel(id(99999));
         registerNames(110000);
         Log::enableChannel(id(109999));
         Log::addTerseChannel(id(109999));
         Log::disableChannel(id(65536));
     },
     {100000, 109999},
     {99999, 109999}},
};

class ChannelFilters : public testing::TestWithParam<Scenario> {};

bool contains(const std::vector<ChannelId>& ids, ChannelId wanted) {
    for (ChannelId id : ids)
        if (id == wanted) return true;
    return false;
}

TEST_P(ChannelFilters, ResultingStates) {
    const Scenario& s = GetParam();
    // A level, so that VOSTREL_LOG's inline test goes on to the channel.
    Log::setLevel(Log::Level::Verbose, false);
    s.steps();
    std::vector<ChannelId> probes(std::begin(Probes), std::end(Probes));
    probes.insert(probes.end(), s.enabled.begin(), s.enabled.end());
    probes.insert(probes.end(), s.terse.begin(), s.terse.end());
    for (const ChannelId probe : probes) {
        const bool on = probe == 0 || contains(s.enabled, probe);
        EXPECT_EQ(Log::isChannelEnabled(id(probe)), on) << "enabled, id " << probe;
        EXPECT_EQ(Log::hasFullHeader(id(probe)), !contains(s.terse, probe))
            << "full header, id " << probe;
        const bool mayLog = Log::mayLog(Log::Level::Error, id(probe));
        if (on || probe < AnsweredInline) {
            EXPECT_EQ(mayLog, on) << "inline test, id " << probe;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ChannelFilters, testing::ValuesIn(Scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
