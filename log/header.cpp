// The line header: decides whether a message is logged and writes its
// channel, level and local time to the current output.
#include "header_format.h"
#include "process_state.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <locale>
#include <ostream>

namespace Vostrel::Log {

void setHeaderPrefix(const std::string& prefix) {
    HeaderPrefix = prefix;
}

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

// "00" to "99", two bytes each: a two-digit field is one two-byte copy.
constexpr char TwoDigitTable[] = "00010203040506070809"
                                 "10111213141516171819"
                                 "20212223242526272829"
                                 "30313233343536373839"
                                 "40414243444546474849"
                                 "50515253545556575859"
                                 "60616263646566676869"
                                 "70717273747576777879"
                                 "80818283848586878889"
                                 "90919293949596979899";

// The level names padded to eight bytes, so that one fixed-size copy moves
// any of them.
struct PaddedName {
    char text[8];
    std::size_t size;
};
constexpr PaddedName PaddedLevelNames[5] = {
    {"Quiet", 5}, {"Error", 5}, {"Warning", 7}, {"Message", 7}, {"Verbose", 7}};

// A cursor over a buffer known to be large enough (with eight bytes to spare
// for the padded level names).
class TextCursor {
public:
    explicit TextCursor(char* start) : start_(start), at_(start) {}
    void put(char c) { *at_++ = c; }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(const std::string& text) { put(text.data(), text.size()); }
    void put(const char* text, std::size_t size) {
        // Channel names are mostly short: fixed-size copies, overlapping at
        // the end, save the call for them.
        if (size >= 8 && size <= 16) {
            std::memcpy(at_, text, 8);
            std::memcpy(at_ + size - 8, text + size - 8, 8);
        } else if (size >= 4 && size < 8) {
            std::memcpy(at_, text, 4);
            std::memcpy(at_ + size - 4, text + size - 4, 4);
        } else {
            std::memcpy(at_, text, size);
        }
        at_ += size;
    }
    void putLevelName(Level level) {
        const PaddedName& name = PaddedLevelNames[static_cast<std::int32_t>(level)];
        std::memcpy(at_, name.text, sizeof name.text);
        at_ += name.size;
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
        if (value >= 0 && value < 100) {
            std::memcpy(at_, TwoDigitTable + 2 * value, 2);
            at_ += 2;
            return;
        }
        putDecimal(value);
    }
    // As putDecimal, with the common four-digit years done without a loop.
    void putYear(int value) {
        if (value >= 1000 && value < 10000) {
            putTwoDigits(value / 100);
            putTwoDigits(value % 100);
            return;
        }
        putDecimal(value);
    }
    std::size_t size() const { return static_cast<std::size_t>(at_ - start_); }

private:
    char* start_;
    char* at_;
};

// Boost's own calendar starts in 1400, so no instant lies before this one and
// the time since it never goes negative.
const boost::posix_time::ptime& calendarStart() {
    static const boost::posix_time::ptime Start(boost::gregorian::date(1400, 1, 1));
    return Start;
}

constexpr std::int64_t MicrosecondsPerSecond = 1000000;
constexpr std::int64_t SecondsPerDay = 86400;

// The calendar date of the last day converted, packed into one word so that
// threads share it without a lock: the day's number since calendarStart() in
// the low 32 bits, then the year (16 bits), the month and the day (8 bits
// each). All bits set is no day.
constexpr std::uint64_t NoDay = ~std::uint64_t{0};
std::atomic<std::uint64_t> LastConvertedDay{NoDay};

struct CalendarDay {
    int year, month, day;
};

// Turning a day into its calendar date is most of the cost of a header's
// fields, and every header of one day shares it.
CalendarDay convertDay(const boost::posix_time::ptime& instant, std::uint32_t dayIndex);

[[gnu::always_inline]] inline CalendarDay calendarDayOf(const boost::posix_time::ptime& instant,
                                                        std::uint32_t dayIndex) {
    const std::uint64_t cached = LastConvertedDay.load(std::memory_order_relaxed);
    if (cached != NoDay && static_cast<std::uint32_t>(cached) == dayIndex)
        return {static_cast<int>((cached >> 32) & 0xffffu),
                static_cast<int>((cached >> 48) & 0xffu), static_cast<int>(cached >> 56)};
    return convertDay(instant, dayIndex);
}

// Once a day: the calendar date of `instant`, remembered for the next headers.
CalendarDay convertDay(const boost::posix_time::ptime& instant, std::uint32_t dayIndex) {
    const auto ymd = instant.date().year_month_day();
    const CalendarDay converted{static_cast<int>(ymd.year), static_cast<int>(ymd.month.as_number()),
                                static_cast<int>(ymd.day.as_number())};
    LastConvertedDay.store(dayIndex |
                               std::uint64_t{static_cast<std::uint16_t>(converted.year)} << 32 |
                               std::uint64_t{static_cast<std::uint8_t>(converted.month)} << 48 |
                               std::uint64_t{static_cast<std::uint8_t>(converted.day)} << 56,
                           std::memory_order_relaxed);
    return converted;
}

// The stream's locale without a copy, which would cost two atomic updates of
// its reference count per header. libstdc++ keeps it in a protected member
// of ios_base, reached here through a member pointer; elsewhere the copy.
#if defined(__GLIBCXX__)
struct IosLocale : std::ios_base {
    static const std::locale& of(const std::ios_base& stream) {
        return stream.*(&IosLocale::_M_ios_locale);
    }
};
const std::locale& localeOf(const std::ios_base& stream) {
    return IosLocale::of(stream);
}
#else
std::locale localeOf(const std::ios_base& stream) {
    return stream.getloc();
}
#endif

// Inserts the text as ostream::write does, telling how much the buffer took.
[[gnu::always_inline]] inline std::size_t insertAtOnce(std::ostream& out, const char* text,
                                                       std::size_t size) {
    const std::ostream::sentry ready(out);
    if (!ready) return 0;
    std::streamsize taken = 0;
    try {
        taken = out.rdbuf()->sputn(text, static_cast<std::streamsize>(size));
    } catch (...) {
        out.setstate(std::ios::badbit);
        return 0;
    }
    if (taken != static_cast<std::streamsize>(size)) out.setstate(std::ios::badbit);
    return static_cast<std::size_t>(taken);
}

// After a short write, the state that piece-by-piece insertions would have
// left: each piece after the one that failed adds failbit, and a seconds field
// that was never reached keeps the width of 2 set for it.
void settleShortWrite(std::ostream& out, std::size_t taken, std::size_t secondsStart,
                      std::size_t lastPieceStart) {
    if (taken < lastPieceStart) out.setstate(std::ios::failbit);
    if (taken < secondsStart) out.width(2);
}

// Room for everything but the prefix and the channel name.
constexpr std::size_t FixedHeaderRoom = 128;

// The bodies of fieldsOf and takesBufferedRoad, inlined into the header's
// own road: every call saved there is paid per logged message.
[[gnu::always_inline]] inline LocalTimeFields
fieldsOfInstant(const boost::posix_time::ptime& instant) {
    if (instant.is_special() ||
        boost::posix_time::time_duration::ticks_per_second() != MicrosecondsPerSecond) {
        const auto date = instant.date().year_month_day();
        const auto timeOfDay = instant.time_of_day();
        return {static_cast<int>(date.year),
                static_cast<int>(date.month.as_number()),
                static_cast<int>(date.day),
                static_cast<int>(timeOfDay.hours()),
                static_cast<int>(timeOfDay.minutes()),
                static_cast<int>(timeOfDay.seconds())};
    }
    // Whole seconds since the calendar's start, split into the day and the
    // time of day: what date() and time_of_day() give, without the round
    // trip through a calendar date that date() makes.
    const std::int64_t seconds = (instant - calendarStart()).ticks() / MicrosecondsPerSecond;
    const auto dayIndex = static_cast<std::uint32_t>(seconds / SecondsPerDay);
    const auto secondOfDay = static_cast<int>(seconds % SecondsPerDay);
    const CalendarDay date = calendarDayOf(instant, dayIndex);
    return {date.year,       date.month, date.day, secondOfDay / 3600, secondOfDay / 60 % 60,
            secondOfDay % 60};
}

[[gnu::always_inline]] inline bool bufferedRoadFits(const std::ostream& out, bool withNumbers) {
    if (out.rdstate() != std::ios::goodbit || out.exceptions() != std::ios::goodbit) return false;
    if (out.width() != 0) return false;
    if (!withNumbers) return true;
    const std::ios::fmtflags numberFlags =
        std::ios::basefield | std::ios::showpos | std::ios::showbase | std::ios::uppercase;
    if ((out.flags() & numberFlags) != std::ios::dec) return false;
    static const std::locale& Classic = std::locale::classic();
    return localeOf(out) == Classic;
}
} // namespace

LocalTimeFields fieldsOf(const boost::posix_time::ptime& instant) {
    return fieldsOfInstant(instant);
}

bool takesBufferedRoad(const std::ostream& out, bool withNumbers) {
    return bufferedRoadFits(out, withNumbers);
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

namespace {

// Composes the header in `buffer`, which has room for it, and inserts it.
void composeAndInsert(std::ostream& out, const FullHeaderPieces& pieces, char* buffer) {
    const bool named = pieces.channelId != 0;
    const bool prefixed = !pieces.prefix.empty();
    TextCursor text(buffer);
    text.put('[');
    if (prefixed) text.put(pieces.prefix);
    if (named && prefixed) text.put('/');
    if (named) text.put(pieces.channelName);
    if (named || prefixed) text.put(' ');
    if (hasDisplayName(pieces.level)) {
        text.putLevelName(pieces.level);
    } else {
        text.put("Level(");
        text.putDecimal(static_cast<std::int32_t>(pieces.level));
        text.put(')');
    }
    text.put("][");
    text.putYear(pieces.time.year);
    text.put('/');
    text.putTwoDigits(pieces.time.month);
    text.put('/');
    text.putTwoDigits(pieces.time.day);
    text.put(':');
    text.putTwoDigits(pieces.time.hours);
    text.put(':');
    text.putTwoDigits(pieces.time.minutes);
    text.put(':');
    const std::size_t secondsStart = text.size();
    text.putTwoDigits(pieces.time.seconds);
    const std::size_t lastPieceStart = text.size();
    text.put("] ");
    const std::size_t taken = insertAtOnce(out, buffer, text.size());
    if (taken < text.size()) settleShortWrite(out, taken, secondsStart, lastPieceStart);
    // The state the zero-filled fields leave behind. Written only when it
    // differs, so that threads sharing one stream, once it is set, only
    // read the stream's state.
    if ((out.flags() & std::ios::adjustfield) != std::ios::right)
        out.setf(std::ios::right, std::ios::adjustfield);
    if (out.fill() != '0') out.fill('0');
}

// Hands `compose` a buffer of at least `room` bytes: on the stack when it
// fits, which it does for all but very long prefixes and channel names.
template <class Compose>
[[gnu::always_inline]] inline void withTextBuffer(std::size_t room, Compose compose) {
    constexpr std::size_t LocalRoom = 512;
    if (room > LocalRoom) {
        std::string spill(room, '\0');
        compose(&spill[0]);
        return;
    }
    char local[LocalRoom];
    compose(local);
}

[[gnu::always_inline]] inline void writeBuffered(std::ostream& out,
                                                 const FullHeaderPieces& pieces) {
    const std::size_t room = FixedHeaderRoom + pieces.prefix.size() +
                             (pieces.channelId != 0 ? pieces.channelName.size() : 0);
    withTextBuffer(
        room, [&](char* buffer)
                  __attribute__((always_inline)) { composeAndInsert(out, pieces, buffer); });
}

// "[", the name, "] " inserted at once.
void writeShortBuffered(std::ostream& out, const std::string& channelName) {
    withTextBuffer(channelName.size() + 3, [&](char* buffer) {
        TextCursor text(buffer);
        text.put('[');
        text.put(channelName);
        const std::size_t lastPieceStart = text.size();
        text.put("] ");
        // As with the full header: a piece after the one that failed adds failbit.
        if (insertAtOnce(out, buffer, text.size()) < lastPieceStart)
            out.setstate(std::ios::failbit);
    });
}

void writeShortPiecewise(std::ostream& out, const std::string& channelName) {
    out << "[" << channelName << "] ";
}

} // namespace

void writeFullHeaderBuffered(std::ostream& out, const FullHeaderPieces& pieces) {
    writeBuffered(out, pieces);
}

void writeFullHeader(std::ostream& out, const FullHeaderPieces& pieces) {
    if (takesBufferedRoad(out, true))
        writeFullHeaderBuffered(out, pieces);
    else
        writeFullHeaderPiecewise(out, pieces);
}

void writeShortHeader(std::ostream& out, const std::string& channelName) {
    if (takesBufferedRoad(out, false))
        writeShortBuffered(out, channelName);
    else
        writeShortPiecewise(out, channelName);
}

} // namespace detail

namespace {

// ChannelRegistry::instance, without the call once the registry exists.
ChannelRegistry& registry() {
    ChannelRegistry* existing = RegistryPointer.load(std::memory_order_acquire);
    return existing ? *existing : *ChannelRegistry::instance();
}

// Log::stream, without the call once the output is settled.
std::ostream& currentStream() {
    return CurrentStream ? *CurrentStream : stream();
}

// The current level as Log::level gives it, without the call once it is set.
Level currentLevel() {
    if (StoredLevel != static_cast<std::int32_t>(Level::Unset))
        return static_cast<Level>(StoredLevel);
    return level();
}

void writeShortHeaderFor(ChannelId id) {
    std::ostream& out = currentStream();
    if (id == 0) return;
    const std::string& storedName = registry().nameOf(id);
    if (detail::bufferedRoadFits(out, false)) {
        // Composing the text is the copy of the name, made after nameOf
        // released its lock.
        detail::writeShortBuffered(out, storedName);
        return;
    }
    const std::string name = storedName;
    detail::writeShortPiecewise(out, name);
}

[[gnu::always_inline]] inline void writeFullHeaderFor(Level messageLevel, ChannelId id) {
    // Read before the stream is asked for: a failed conversion writes nothing.
    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
    std::ostream& out = currentStream();
    static const std::string NoName;
    const std::string& storedName = id != 0 ? registry().nameOf(id) : NoName;
    const detail::LocalTimeFields fields = detail::fieldsOfInstant(now);
    if (detail::bufferedRoadFits(out, true)) {
        // Composing the text copies the name straight out of the registry,
        // after nameOf has released its lock, without a string in between.
        detail::writeBuffered(out, {HeaderPrefix, id, storedName, messageLevel, fields});
        return;
    }
    const std::string name = storedName;
    detail::writeFullHeaderPiecewise(out, {HeaderPrefix, id, name, messageLevel, fields});
}

// hasFullHeader, without the call for the ids that the mirror holds.
bool fullHeaderFor(const Channel& channel) {
    const ChannelId id = channel.id;
    if (id < detail::MirroredChannelIds) return !detail::mirrorHolds(detail::TerseLowIds, id);
    return hasFullHeader(channel);
}

// Kept out of the constructor, so that a declined message pays for no stack
// frame of the writing.
__attribute__((noinline)) void writeHeaderFor(Level messageLevel, const Channel& channel) {
    if (fullHeaderFor(channel))
        writeFullHeaderFor(messageLevel, channel.id);
    else
        writeShortHeaderFor(channel.id);
}

} // namespace

Header::Header(Level messageLevel, const Channel& channel) : enabled(false) {
    if (messageLevel > currentLevel()) return;
    // isChannelEnabled, without the call for the ids that the mirror holds.
    const ChannelId id = channel.id;
    if (id != 0 &&
        !(id < detail::MirroredChannelIds ? detail::mirrorHolds(detail::EnabledLowIds, id)
                                          : isChannelEnabled(channel)))
        return;
    enabled = true;
    writeHeaderFor(messageLevel, channel);
}

} // namespace Vostrel::Log
