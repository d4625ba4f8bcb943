// Hostile input: level texts and channel names with NUL bytes, non-ASCII
// bytes and sizes up to 1 MiB, and ids at and past the end of the registry.
// Each must give a clear outcome, never a crash.
#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

namespace Log = Vostrel::Log;
using Log::Level;
using Vostrel::ChannelId;
using Vostrel::ChannelRegistry;

const std::size_t MiB = 1 << 20;

std::string withNul(const char* text, std::size_t size) {
    return std::string(text, size);
}

TEST(BadLevelText, NamesNoLevel) {
    const std::vector<std::string> texts = {
        withNul("error\0", 6),
        withNul("\0error", 6),
        withNul("err\0or", 6),
        withNul("\0", 1),
        std::string(MiB, 'a'),
        "verbose" + std::string(MiB, ' '),
        std::string(MiB, '\0'),
        "\xC9RROR",     // Latin-1 capital E with acute
        "\xC3\x89RROR", // the same in UTF-8
        "QU\xC4\xB0"
        "ET", // Turkish dotted capital I
        "\xFF\xFE\x80",
    };
    for (const std::string& text : texts) {
        const std::string copy = text;
        EXPECT_EQ(Log::parseLevel(text), Level::Unset) << text.substr(0, 16);
        // Stored as Unset, so the level starts again from its default.
        Log::setLevel(text, false);
        EXPECT_EQ(Log::StoredLevel, static_cast<std::int32_t>(Level::Unset));
        EXPECT_EQ(Log::level(), Level::Error);
        EXPECT_EQ(text, copy);
    }
}

// Names of every awkward size and with NUL bytes: registered, looked up both
// ways, and written whole into full and short headers.
TEST(BadChannelName, RoundTripsAndReachesTheHeaderWhole) {
    const std::vector<std::string> names = {
        "a",
        std::string(1, '\0'),
        withNul("a\0b", 3),
        withNul("a\0c", 3),
        withNul("a\0", 2),
        "A",
        "\xFF\xC3\x89",
        std::string(255, 'x'),
        std::string(4096, 'y'),
        std::string(MiB, 'z'),
        std::string(MiB - 1, 'z') + '\0',
    };
    ChannelRegistry& registry = *ChannelRegistry::instance();
    std::vector<ChannelId> ids;
    for (const std::string& name : names)
        ids.push_back(registry.registerName(name));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ids[i], i + 1) << "names differing in one byte share an id";
        EXPECT_EQ(registry.registerName(names[i]), ids[i]);
        EXPECT_EQ(registry.idOf(names[i]), ids[i]);
        EXPECT_EQ(registry.nameOf(ids[i]), names[i]);
    }
    EXPECT_EQ(registry.idOf(withNul("a\0d", 3)), 0u);
    EXPECT_EQ(registry.idOf(std::string(MiB + 1, 'z')), 0u);

    Log::setLevel(Level::Verbose, false);
    Log::setHeaderPrefix(withNul("P\0", 2));
    // The second stream cannot take the single buffered write, so the header
    // goes out piece by piece; both must carry the name whole.
    std::ostringstream plain, piecewise;
    piecewise.exceptions(std::ios::badbit);
    for (std::ostringstream* out : {&plain, &piecewise}) {
        Log::setStream(*out);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const Log::Channel channel(ids[i]);
            Log::enableChannel(channel);
            out->str("");
            ASSERT_TRUE(Log::Header(Level::Warning, channel).enabled);
            const std::string expected = "[" + withNul("P\0", 2) + "/" + names[i] + " Warning][";
            EXPECT_EQ(out->str().substr(0, expected.size()), expected) << "name " << i;
            Log::addTerseChannel(channel);
            out->str("");
            Log::Header(Level::Warning, channel);
            EXPECT_EQ(out->str(), "[" + names[i] + "] ") << "name " << i;
            Log::removeTerseChannel(channel);
        }
    }
    Log::setStream(std::cerr);
}

// Ids the registry never handed out: nameOf falls back to id 0's name, the
// filters treat them like any other id, and a header names them by that
// fallback name.
TEST(IdPastTheRegistry, FallsBackToTheDefaultName) {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    registry.registerName("first");
    const ChannelId last = registry.registerName("last");
    ASSERT_EQ(registry.highestId(), last);
    EXPECT_EQ(registry.nameOf(last), "last");

    Log::setLevel(Level::Verbose, false);
    std::ostringstream out;
    Log::setStream(out);
    for (ChannelId id : {last + 1, last + 2, ChannelId{0x80000000u}, ChannelId{4294967294u},
                         ChannelId{4294967295u}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(registry.nameOf(id), "");
        const Log::Channel channel(id);
        EXPECT_FALSE(Log::isChannelEnabled(channel));
        out.str("");
        EXPECT_FALSE(Log::Header(Level::Error, channel).enabled);
        EXPECT_EQ(out.str(), "");

        Log::enableChannel(channel);
        EXPECT_TRUE(Log::isChannelEnabled(channel));
        EXPECT_FALSE(Log::isChannelEnabled(Log::Channel(id - 1)));
        out.str("");
        EXPECT_TRUE(Log::Header(Level::Error, channel).enabled);
        EXPECT_EQ(out.str().substr(0, 9), "[ Error][");

        Log::addTerseChannel(channel);
        EXPECT_FALSE(Log::hasFullHeader(channel));
        out.str("");
        Log::Header(Level::Error, channel);
        EXPECT_EQ(out.str(), "[] ");

        Log::removeTerseChannel(channel);
        Log::disableChannel(channel);
        EXPECT_TRUE(Log::hasFullHeader(channel));
        EXPECT_FALSE(Log::isChannelEnabled(channel));
    }
    // None of this registered anything.
    EXPECT_EQ(registry.highestId(), last);
    Log::setStream(std::cerr);
}

} // namespace
