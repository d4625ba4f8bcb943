// The line header: decides whether a message is logged and writes its
// channel, level and local time to the current output.
#include "header_format.h"
#include "process_state.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstring>
#include <locale>
#include <ostream>

namespace Vostrel::Log {

void setHeaderPrefix(const std::string& prefix) { HeaderPrefix = prefix; }

namespace detail {
namespace {

// Level names beyond LevelNames read "Level(N)" rather than past the table.
bool hasDisplayName(Level level) {
    const auto value = static_cast<std::int32_t>(level);
    return value >= 0 && value < 5;
}

void setZeroFilledField(std::ostream& out) {
    out.setf(std::ios::right, std::ios::adjustfield);
    out.width(2);
    out.fill('0');
}

// A cursor over a buffer known to be large enough.
class TextCursor {
public:
    explicit TextCursor(char* start) : start_(start), at_(start) {}
    void put(char c) { *at_++ = c; }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(const std::string& text) { put(text.data(), text.size()); }
    void put(const char* text, std::size_t size) {
        std::memcpy(at_, text, size);
        at_ += size;
    }
    void putDecimal(long long value) {
        char digits[24];
        char* end = digits + sizeof digits;
        char* first = end;
        unsigned long long magnitude =
            value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
        do {
            *--first = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) put('-');
        put(first, static_cast<std::size_t>(end - first));
    }
    // Right-adjusted in a width of 2 with fill '0', as the stream would.
    void putTwoDigits(int value) {
        if (value >= 0 && value < 10) put('0');
        putDecimal(value);
    }
    std::size_t size() const { return static_cast<std::size_t>(at_ - start_); }

private:
    char* start_;
    char* at_;
};

// Room for everything but the prefix and the channel name.
constexpr std::size_t FixedHeaderRoom = 128;

} // namespace

LocalTimeFields fieldsOf(const boost::posix_time::ptime& instant) {
    const auto date = instant.date().year_month_day();
    const auto timeOfDay = instant.time_of_day();
    return {static_cast<int>(date.year),          static_cast<int>(date.month.as_number()),
            static_cast<int>(date.day),           static_cast<int>(timeOfDay.hours()),
            static_cast<int>(timeOfDay.minutes()), static_cast<int>(timeOfDay.seconds())};
}

bool takesBufferedRoad(const std::ostream& out, bool withNumbers) {
    if (out.rdstate() != std::ios::goodbit || out.exceptions() != std::ios::goodbit) return false;
    if (out.width() != 0) return false;
    if (!withNumbers) return true;
    const std::ios::fmtflags numberFlags =
        std::ios::basefield | std::ios::showpos | std::ios::showbase | std::ios::uppercase;
    if ((out.flags() & numberFlags) != std::ios::dec) return false;
    return out.getloc() == std::locale::classic();
}

void writeFullHeaderPiecewise(std::ostream& out, const FullHeaderPieces& pieces) {
    const bool named = pieces.channelId != 0;
    const bool prefixed = !pieces.prefix.empty();
    out << "[";
    if (prefixed) out << pieces.prefix;
    if (named && prefixed) out << "/";
    if (named) out << pieces.channelName;
    if (named || prefixed) out << " ";
    if (hasDisplayName(pieces.level))
        out << LevelNames[static_cast<std::int32_t>(pieces.level)];
    else
        out << "Level(" << static_cast<std::int32_t>(pieces.level) << ")";
    out << "]";
    out << "[";
    out << pieces.time.year;
    out << "/";
    setZeroFilledField(out);
    out << pieces.time.month;
    out << "/";
    setZeroFilledField(out);
    out << pieces.time.day;
    out << ":";
    setZeroFilledField(out);
    out << pieces.time.hours;
    out << ":";
    setZeroFilledField(out);
    out << pieces.time.minutes;
    out << ":";
    setZeroFilledField(out);
    out << pieces.time.seconds;
    out << "] ";
}

void writeFullHeaderBuffered(std::ostream& out, const FullHeaderPieces& pieces) {
    const bool named = pieces.channelId != 0;
    const bool prefixed = !pieces.prefix.empty();
    const std::size_t room = FixedHeaderRoom + pieces.prefix.size() + pieces.channelName.size();
    char local[512];
    std::string spill;
    char* buffer = local;
    if (room > sizeof local) {
        spill.resize(room);
        buffer = &spill[0];
    }
    TextCursor text(buffer);
    text.put('[');
    if (prefixed) text.put(pieces.prefix);
    if (named && prefixed) text.put('/');
    if (named) text.put(pieces.channelName);
    if (named || prefixed) text.put(' ');
    if (hasDisplayName(pieces.level)) {
        text.put(LevelNames[static_cast<std::int32_t>(pieces.level)]);
    } else {
        text.put("Level(");
        text.putDecimal(static_cast<std::int32_t>(pieces.level));
        text.put(')');
    }
    text.put("][");
    text.putDecimal(pieces.time.year);
    text.put('/');
    text.putTwoDigits(pieces.time.month);
    text.put('/');
    text.putTwoDigits(pieces.time.day);
    text.put(':');
    text.putTwoDigits(pieces.time.hours);
    text.put(':');
    text.putTwoDigits(pieces.time.minutes);
    text.put(':');
    text.putTwoDigits(pieces.time.seconds);
    text.put("] ");
    out.write(buffer, static_cast<std::streamsize>(text.size()));
    // The state the zero-filled fields leave behind.
    out.setf(std::ios::right, std::ios::adjustfield);
    out.fill('0');
}

void writeFullHeader(std::ostream& out, const FullHeaderPieces& pieces) {
    if (takesBufferedRoad(out, true))
        writeFullHeaderBuffered(out, pieces);
    else
        writeFullHeaderPiecewise(out, pieces);
}

void writeShortHeader(std::ostream& out, const std::string& channelName) {
    if (takesBufferedRoad(out, false)) {
        std::string text;
        text.reserve(channelName.size() + 3);
        text += '[';
        text += channelName;
        text += "] ";
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
    }
    out << "[" << channelName << "] ";
}

} // namespace detail

Header::Header(Level messageLevel, const Channel& channel) : enabled(false) {
    if (messageLevel > level()) return;
    if (!isChannelEnabled(channel)) return;
    enabled = true;
    const ChannelId id = channel.id;
    if (!hasFullHeader(channel)) {
        std::ostream& out = stream();
        if (id != 0) {
            const std::string name = ChannelRegistry::instance()->nameOf(id);
            detail::writeShortHeader(out, name);
        }
        return;
    }
    // Read before the stream is asked for: a failed conversion writes nothing.
    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
    std::ostream& out = stream();
    static const std::string NoName;
    const std::string name = id != 0 ? ChannelRegistry::instance()->nameOf(id) : NoName;
    detail::writeFullHeader(out, {HeaderPrefix, id, name, messageLevel, detail::fieldsOf(now)});
}

} // namespace Vostrel::Log
