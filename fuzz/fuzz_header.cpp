// Headers with arbitrary prefixes, channel names and levels, written into a
// std::ostringstream and checked with a small parser: the first bracket is
// built from the inputs, the time bracket must be digits and separators in
// the right places. A second mode checks that the two ways the header text is
// produced (one buffered write or piece by piece) give the same bytes for
// any time fields.
#include "byte_reader.h"
#include "formatting/header_stream.h"

#include <vostrel/log.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <sstream>

using Vostrel::ChannelId;
using Vostrel::ChannelRegistry;
using Vostrel::Log::Level;

namespace {

std::int32_t levelFrom(ByteReader& in) {
    const std::uint8_t kind = in.byte();
    switch (kind % 4) {
    case 0:
    case 1:
        return kind % 7 - 1; // -1 .. 5
    case 2:
        return kind & 8 ? INT32_MAX : INT32_MIN;
    default:
        return static_cast<std::int32_t>(in.u32());
    }
}

std::string levelName(std::int32_t value) {
    if (value >= 0 && value < 5) return Vostrel::Log::LevelNames[value];
    return "Level(" + std::to_string(value) + ")";
}

// Reads `count` decimal digits at `at`; -1 when they are not all digits.
int digitsAt(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "[Y/MM/DD:hh:mm:ss] " and nothing after it.
void checkTimeBracket(const std::string& text) {
    FUZZ_CHECK(text.size() > 2 && text[0] == '[');
    std::size_t at = 1;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    FUZZ_CHECK(at > 1 && at <= 5); // the year: no width, no fill
    FUZZ_CHECK(text[1] != '0');
    const char separators[] = {'/', '/', ':', ':', ':'};
    const int limits[][2] = {{1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 60}};
    for (int field = 0; field < 5; ++field) {
        FUZZ_CHECK(at < text.size() && text[at] == separators[field]);
        const int value = digitsAt(text, at + 1, 2);
        FUZZ_CHECK(value >= limits[field][0] && value <= limits[field][1]);
        at += 3;
    }
    FUZZ_CHECK(text.substr(at) == "] ");
}

std::size_t RegisteredSince = 0;
std::string FallbackName; // what nameOf gives for an id the registry does not know

void checkHeader(ByteReader& in) {
    const std::int32_t current = levelFrom(in);
    const std::int32_t message = levelFrom(in);
    const std::string prefix = in.text(48);
    const std::uint8_t channelKind = in.byte();
    const std::uint8_t flags = in.byte();
    const bool enable = flags & 1, terse = flags & 2;
    const int streamMode = flags >> 2 & 3; // 0 plain, 1 exceptions set, 2 failed

    ChannelRegistry& registry = *ChannelRegistry::instance();
    // Keep a long run from growing the registry without bound.
    if (++RegisteredSince > 4096) {
        registry.clear();
        FallbackName = "fallback";
        registry.registerName(FallbackName);
        RegisteredSince = 0;
    }
    ChannelId id = 0;
    std::string name;
    if (channelKind % 3 == 1) {
        name = in.text(64);
        id = registry.registerName(name);
        if (id != 0) FUZZ_CHECK(registry.nameOf(id) == name);
    } else if (channelKind % 3 == 2) {
        id = registry.highestId() + 1u + in.byte();
        name = FallbackName;
    }
    if (id == 0) name.clear();
    const Vostrel::Log::Channel channel(id);

    Vostrel::Log::setLevel(static_cast<Level>(current), false);
    Vostrel::Log::setHeaderPrefix(prefix);
    if (enable) Vostrel::Log::enableChannel(channel);
    if (terse) Vostrel::Log::addTerseChannel(channel);
    std::ostringstream out;
    if (streamMode == 1) out.exceptions(std::ios::badbit);
    if (streamMode == 2) out.setstate(std::ios::failbit);
    Vostrel::Log::setStream(out);

    const Vostrel::Log::Header header(static_cast<Level>(message), channel);

    Vostrel::Log::setStream(std::cerr);
    Vostrel::Log::disableChannel(channel);
    Vostrel::Log::removeTerseChannel(channel);

    const std::int32_t effective = current == 5 ? 1 : current; // Unset starts again at Error
    const bool expectEnabled = message <= effective && (id == 0 || enable);
    FUZZ_CHECK(header.enabled == expectEnabled);
    const std::string text = out.str();
    if (!expectEnabled || streamMode == 2 || (terse && id == 0)) {
        FUZZ_CHECK(text.empty());
        return;
    }
    if (terse) {
        FUZZ_CHECK(text == "[" + name + "] ");
        return;
    }
    std::string first = "[" + prefix;
    if (id != 0 && !prefix.empty()) first += "/";
    if (id != 0) first += name;
    if (id != 0 || !prefix.empty()) first += " ";
    first += levelName(message) + "]";
    FUZZ_CHECK(text.compare(0, first.size(), first) == 0);
    checkTimeBracket(text.substr(first.size()));
    FUZZ_CHECK(out.fill() == '0');
    FUZZ_CHECK((out.flags() & std::ios::adjustfield) == std::ios::right);
}

void checkRoadsAgree(ByteReader& in) {
    namespace detail = Vostrel::Log::detail;
    const std::string prefix = in.text(16);
    const std::string name = in.text(16);
    const ChannelId id = in.byte() % 2;
    const auto message = static_cast<Level>(levelFrom(in));
    int fields[6];
    for (int& field : fields) {
        const std::uint8_t kind = in.byte();
        field = kind < 128 ? kind - 20 : static_cast<int>(in.u32());
    }
    const detail::LocalTimeFields time{fields[0], fields[1], fields[2],
                                       fields[3], fields[4], fields[5]};
    const detail::FullHeaderPieces pieces{prefix, id, name, message, time};
    std::ostringstream buffered, piecewise;
    FUZZ_CHECK(detail::writeFullHeaderBuffered(buffered, pieces));
    detail::writeFullHeaderPiecewise(piecewise, pieces);
    FUZZ_CHECK(buffered.str() == piecewise.str());
    FUZZ_CHECK(buffered.fill() == piecewise.fill());
    FUZZ_CHECK(buffered.flags() == piecewise.flags());
    FUZZ_CHECK(buffered.width() == piecewise.width());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsetenv("VOSTREL_LOG_LEVEL");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    if (in.byte() % 4 == 3)
        checkRoadsAgree(in);
    else
        checkHeader(in);
    return 0;
}
