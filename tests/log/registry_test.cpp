// The channel registry: dense numbering from the empty name, look-ups both
// ways, and what is left after clear().
#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <string>

using namespace Vostrel;
using namespace std::string_literals;

namespace {

constexpr ChannelId AllBits = 4294967295u;

TEST(ChannelRegistry, FreshRegistryHoldsOnlyTheEmptyName) {
    ChannelRegistry* registry = ChannelRegistry::instance();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(ChannelRegistry::instance(), registry);
    EXPECT_EQ(registry->nameOf(0), "");
    EXPECT_EQ(registry->idOf(""), 0u);
    EXPECT_EQ(registry->highestId(), 0u);
}

TEST(ChannelRegistry, NumbersNamesDenselyInOrder) {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    EXPECT_EQ(registry.registerName("A"), 1u);
    EXPECT_EQ(registry.registerName("B"), 2u);
    EXPECT_EQ(registry.registerName("A"), 1u);
    EXPECT_EQ(registry.idOf("B"), 2u);
    EXPECT_EQ(registry.nameOf(2), "B");
    EXPECT_EQ(registry.nameOf(1), "A");
    EXPECT_EQ(registry.highestId(), 2u);

    // The empty name is always 0 and never added.
    EXPECT_EQ(registry.registerName(""), 0u);
    EXPECT_EQ(registry.highestId(), 2u);

    // A look-up of an unknown name registers nothing.
    EXPECT_EQ(registry.idOf("C"), 0u);
    EXPECT_EQ(registry.highestId(), 2u);
    EXPECT_EQ(registry.registerName("C"), 3u);

    // Case matters.
    EXPECT_EQ(registry.registerName("a"), 4u);
    EXPECT_EQ(registry.idOf("A"), 1u);

    // Log::Channel by name goes through the same registry.
    EXPECT_EQ(Log::Channel("B").id, 2u);
    EXPECT_EQ(Log::Channel("D").id, 5u);
}

TEST(ChannelRegistry, OutOfRangeIdGivesTheEmptyName) {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    registry.registerName("A");
    for (const ChannelId id : {2u, 3u, 1000u, 2147483648u, AllBits})
        EXPECT_EQ(registry.nameOf(id), "") << id;
}

TEST(ChannelRegistry, NamesAreArbitraryByteStrings) {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    const std::string names[] = {
        "a"s + '\0' + "b",         // not cut at the NUL
        "a"s + '\0' + "c",         //
        "\0"s,                     // a single NUL is not the empty name
        "a",                       //
        std::string(1 << 20, 'x'), // 1 MiB
        "render/\xff\xfe [x]",
    };
    ChannelId expected = 1;
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name.substr(0, 16)));
        EXPECT_EQ(registry.registerName(name), expected);
        EXPECT_EQ(registry.idOf(name), expected);
        EXPECT_EQ(registry.nameOf(expected), name);
        ++expected;
    }
    EXPECT_EQ(registry.highestId(), expected - 1);
}

// Names keep their place while thousands more arrive: a reference taken
// early still reads its name, and every name maps both ways.
TEST(ChannelRegistry, ManyNamesKeepTheirIdsAndTheirPlaces) {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    const std::string& first = registry.nameOf(registry.registerName("first"));
    constexpr ChannelId Count = 20000;
    for (ChannelId i = 0; i < Count; ++i)
        ASSERT_EQ(registry.registerName("name-" + std::to_string(i)), i + 2);
    EXPECT_EQ(&registry.nameOf(1), &first);
    EXPECT_EQ(first, "first");
    EXPECT_EQ(registry.highestId(), Count + 1);
    for (ChannelId i = 0; i < Count; ++i) {
        const std::string name = "name-" + std::to_string(i);
        ASSERT_EQ(registry.idOf(name), i + 2) << name;
        ASSERT_EQ(registry.nameOf(i + 2), name);
    }
    EXPECT_EQ(registry.idOf("name-" + std::to_string(Count)), 0u);
    EXPECT_EQ(registry.nameOf(Count + 2), "");
}

TEST(ChannelRegistry, ClearEmptiesEverythingAndNumbersAgainFromZero) {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    registry.registerName("A");
    registry.registerName("B");
    const std::string& heldName = registry.nameOf(2);
    EXPECT_EQ(heldName, "B");

    registry.clear();
    EXPECT_EQ(registry.highestId(), AllBits);
    EXPECT_EQ(registry.idOf("A"), 0u);
    EXPECT_EQ(registry.idOf(""), 0u);
    // No name left at all: still an empty string, never a removed name.
    for (const ChannelId id : {0u, 1u, 2u, AllBits})
        EXPECT_EQ(registry.nameOf(id), "") << id;
    EXPECT_EQ(registry.registerName(""), 0u);
    EXPECT_EQ(registry.highestId(), AllBits);

    EXPECT_EQ(registry.registerName("X"), 0u);
    EXPECT_EQ(registry.nameOf(0), "X");
    EXPECT_EQ(registry.highestId(), 0u);
    // Out of range falls back to whatever holds id 0 now.
    EXPECT_EQ(registry.nameOf(5), "X");
    EXPECT_EQ(registry.registerName("Y"), 1u);
    EXPECT_EQ(registry.highestId(), 1u);
    EXPECT_EQ(registry.registerName(""), 0u);
    EXPECT_EQ(registry.highestId(), 1u);
    EXPECT_EQ(registry.idOf("X"), 0u);
    EXPECT_EQ(registry.idOf("A"), 0u);
    EXPECT_EQ(registry.registerName("A"), 2u);
}

TEST(ChannelRegistry, ClearKeepsChannelFiltersWithTheirIds) {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    const Log::Channel a("A");
    Log::enableChannel(a);
    Log::addTerseChannel(a);
    registry.clear();
    registry.registerName("X");
    const Log::Channel y("Y"); // receives A's old id 1
    ASSERT_EQ(y.id, a.id);
    EXPECT_TRUE(Log::isChannelEnabled(y));
    EXPECT_FALSE(Log::hasFullHeader(y));
}

} // namespace
