// The lines of VOSTREL_LOG: the header composed as Log::Header composes it,
// the operands formatted in the line's own buffer, and the whole line handed
// to the output in one write.
#include "formatting/header_decision.h"
#include "formatting/header_text.h"
#include "formatting/local_time.h"
#include "formatting/number_format.h"
#include "output/file/log_file.h"
#include "output/standard_error_copy.h"
#include "process_state.h"
#include "services/thread_cover.h"

#include <vostrel/log.h>

#include <charconv>
#include <locale>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>

namespace Vostrel::Log {
namespace detail {

bool LineBuffer::makeRoom(std::size_t size) noexcept {
    if (refused_) return false;
    const std::size_t used = this->size();
    const std::size_t capacity = static_cast<std::size_t>(limit_ - begin_) + 1;
    if (size <= capacity - 1 - used) return true;
    std::size_t grown = capacity * 2;
    if (grown < used + size + 1) grown = used + size + 1;
    char* spill = new (std::nothrow) char[grown];
    if (!spill) {
        // Keep what the line has and take no more, rather than a line with
        // holes in it.
        refused_ = true;
        limit_ = end_;
        return false;
    }
    std::char_traits<char>::copy(spill, begin_, used);
    if (begin_ != inline_) delete[] begin_;
    begin_ = spill;
    end_ = spill + used;
    limit_ = spill + grown - 1;
    return true;
}

void LineBuffer::release() noexcept {
    delete[] begin_;
}

namespace {

// What a std::ostream over the line writes goes straight into the line's
// buffer: no put area, so the buffer's end is always the stream's.
class LineStreamBuffer : public std::streambuf {
public:
    explicit LineStreamBuffer(LineBuffer& line) : line_(line) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (line_.room() == 0 && !line_.makeRoom(1)) return traits_type::eof();
        line_.append(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char_type* text, std::streamsize size) override {
        const auto wanted = static_cast<std::size_t>(size);
        if (line_.room() < wanted && !line_.makeRoom(wanted)) return 0;
        line_.append(text, wanted);
        return size;
    }

private:
    LineBuffer& line_;
};

// A fresh default stream of the line's own, in the classic locale.
class LineFormatter : public std::ostream {
public:
    explicit LineFormatter(LineBuffer& line) : std::ostream(nullptr), buffer_(line) {
        rdbuf(&buffer_);
        if (getloc() != std::locale::classic()) imbue(std::locale::classic());
    }

private:
    LineStreamBuffer buffer_;
};

// What nameOf gives for `id`: read without a lock, and copied into the line
// at once, as the header copies it.
std::string_view channelName(ChannelId id) {
    return registry().nameOf(id);
}

// The full headers that this thread composed last, each kept for its
// second, channel and level: most lines of a thread find their header here
// and copy it, without the channel's name or the local time. Two, so that a
// thread that logs on two channels in turn keeps both; a header longer than
// KeptHeaderRoom, and a precise one, whose time changes every line, are
// composed every time.
constexpr std::size_t KeptHeaderRoom = 110;
struct KeptHeader {
    std::int64_t second;
    std::uint32_t generation;
    ChannelId channel;
    Level level;
    std::uint8_t size;
    char text[KeptHeaderRoom];
};
// Constant-initialised, so a thread's first use costs no set-up.
thread_local KeptHeader KeptHeaders[2] = {{INT64_MIN, 0, 0, Level::Unset, 0, {}},
                                          {INT64_MIN, 0, 0, Level::Unset, 0, {}}};

KeptHeader& keptHeaderFor(ChannelId id, Level messageLevel) {
    return KeptHeaders[(id ^ static_cast<std::uint32_t>(messageLevel)) & 1u];
}

bool keptFits(const KeptHeader& kept, std::int64_t second, std::uint32_t generation, ChannelId id,
              Level messageLevel) {
    return kept.second == second && kept.channel == id && kept.level == messageLevel &&
           kept.generation == generation;
}

// The header, composed at the start of the line: the time read first, then
// the output settled (the first use opens the log file), then the name.
// Gives the clock reading that orders the line among those of other threads,
// which only a full header needs for itself; a short one leaves the reading
// to the log file, the one output that uses it.
std::int64_t composeHeader(LineBuffer& line, Level messageLevel, const Channel& channel) {
    const ChannelId id = channel.id;
    if (!takesFullHeader(channel)) {
        settleOutput();
        if (id == 0) return NoReading;
        const std::string_view name = channelName(id);
        if (!line.makeRoom(name.size() + 3)) throw std::bad_alloc();
        line.advance(composeShortHeader(line.end(), name));
        return NoReading;
    }
    const WallClockReading now = readWallClock();
    const bool precise = preciseHeaders();
    const std::uint32_t generation = HeaderTextGeneration.load(std::memory_order_relaxed);
    KeptHeader& kept = keptHeaderFor(id, messageLevel);
    if (!precise && keptFits(kept, now.seconds, generation, id, messageLevel)) {
        settleOutput();
        // A line's own room always takes it.
        line.append(kept.text, kept.size);
        return now.stamp();
    }
    const LocalTimeFields time = localTimeAt(now.seconds);
    settleOutput();
    const std::string_view name = id != 0 ? channelName(id) : std::string_view();
    FullHeaderPieces pieces{HeaderPrefix, id, name, messageLevel, time};
    addPrecision(pieces, now.microseconds);
    if (!line.makeRoom(fullHeaderRoom(pieces))) throw std::bad_alloc();
    const std::size_t size = composeFullHeader(line.end(), pieces).size;
    if (!precise && size <= KeptHeaderRoom) {
        std::char_traits<char>::copy(kept.text, line.end(), size);
        kept.size = static_cast<std::uint8_t>(size);
        kept.second = now.seconds;
        kept.generation = generation;
        kept.channel = id;
        kept.level = messageLevel;
    }
    line.advance(size);
    return now.stamp();
}

// Room enough for any integer.
constexpr std::size_t IntegerRoom = 24;

// An integer formatted by std::to_chars straight into the line.
template <class Integer>
void appendToChars(LineBuffer& line, Integer value) noexcept {
    if (line.room() < IntegerRoom && !line.makeRoom(IntegerRoom)) return;
    const std::to_chars_result done = std::to_chars(line.end(), line.end() + IntegerRoom, value);
    line.advance(static_cast<std::size_t>(done.ptr - line.end()));
}

} // namespace
} // namespace detail

Line::Line(Level messageLevel, const Channel& channel)
    : enabled_(false), plain_(true),
      severe_(static_cast<std::int32_t>(messageLevel) <= static_cast<std::int32_t>(Level::Warning)),
      level_(messageLevel), stamp_(0), formatter_(nullptr) {
    if (!detail::messagePasses(messageLevel, channel)) return;
    detail::coverThisThread();
    stamp_ = detail::composeHeader(buffer_, messageLevel, channel);
    enabled_ = true;
}

Line::Line(Level messageLevel, Forced)
    : enabled_(false), plain_(true),
      severe_(static_cast<std::int32_t>(messageLevel) <= static_cast<std::int32_t>(Level::Warning)),
      stamp_(0), formatter_(nullptr) {
    detail::coverThisThread();
    stamp_ = detail::composeHeader(buffer_, messageLevel, Channel());
    enabled_ = true;
}

// The text as the system's own messages name the error, glog's PLOG form.
void Line::appendErrnoText(int error) noexcept {
    buffer_.append(": ", 2);
    try {
        const std::string text = std::generic_category().message(error);
        buffer_.append(text.data(), text.size());
    } catch (...) {
        // No room for the text: the number says it all the same.
    }
    buffer_.append(" [errno ", 8);
    appendInteger(error);
    buffer_.append(']');
}

template <class T>
Line& Line::streamed(const T& value) noexcept {
    try {
        return formatted(value);
    } catch (...) {
        if (formatter_) formatter_->setstate(std::ios::badbit);
        plain_ = false;
        return *this;
    }
}

Line& Line::appendText(const char* text, std::size_t size) noexcept {
    if (!plain_) return streamed(std::string_view(text, size));
    buffer_.append(text, size);
    return *this;
}

Line& Line::appendCharacter(char c) noexcept {
    if (!plain_) return streamed(c);
    buffer_.append(c);
    return *this;
}

Line& Line::appendBool(bool value) noexcept {
    if (!plain_) return streamed(value);
    buffer_.append(value ? '1' : '0');
    return *this;
}

// The line's integers, each straight into its buffer while its format is
// the default, else through its stream as the type it came as.
#define VOSTREL_LINE_INTEGER(Type)                                                                 \
    Line& Line::appendInteger(Type value) noexcept {                                               \
        if (!plain_) return streamed(value);                                                       \
        detail::appendToChars(buffer_, value);                                                     \
        return *this;                                                                              \
    }
VOSTREL_LINE_INTEGER(short)
VOSTREL_LINE_INTEGER(int)
VOSTREL_LINE_INTEGER(long)
VOSTREL_LINE_INTEGER(long long)
VOSTREL_LINE_INTEGER(unsigned short)
VOSTREL_LINE_INTEGER(unsigned int)
VOSTREL_LINE_INTEGER(unsigned long)
VOSTREL_LINE_INTEGER(unsigned long long)
#undef VOSTREL_LINE_INTEGER

// What a default stream writes: printf's %g at the precision of 6.
Line& Line::appendFloating(double value) noexcept {
    if (!plain_) return streamed(value);
    if (buffer_.room() < detail::FormattedDoubleRoom &&
        !buffer_.makeRoom(detail::FormattedDoubleRoom))
        return *this;
    char* const end = detail::formatDouble(buffer_.end(), value);
    buffer_.advance(static_cast<std::size_t>(end - buffer_.end()));
    return *this;
}

Line& Line::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    return formatted(manipulator);
}

Line& Line::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    return formatted(manipulator);
}

Line& Line::operator<<(std::ios& (*manipulator)(std::ios&)) {
    return formatted(manipulator);
}

Line& Line::cString(const char* text) {
    if (text) return formatted(text);
    formatter().setstate(std::ios::badbit);
    plain_ = false;
    return *this;
}

std::ostream& Line::formatter() {
    static_assert(sizeof(detail::LineFormatter) <= FormatterRoom &&
                      alignof(detail::LineFormatter) <= alignof(std::max_align_t),
                  "the line's stream must fit the room kept for it");
    if (!formatter_) formatter_ = new (formatterRoom_) detail::LineFormatter(buffer_);
    return *formatter_;
}

void Line::settleFormat() noexcept {
    const std::ostream& out = *formatter_;
    plain_ = out.rdstate() == std::ios::goodbit &&
             out.flags() == (std::ios::skipws | std::ios::dec) && out.width() == 0 &&
             out.precision() == 6 && out.fill() == ' ' && out.getloc() == std::locale::classic();
}

// An operand that threw still leaves what the line had until then, as the
// stream it stands for would.
Line::~Line() {
    if (enabled_) finish();
}

void Line::finish() noexcept {
    if (formatter_) static_cast<detail::LineFormatter*>(formatter_)->~LineFormatter();
    buffer_.terminate();
    detail::writeLine(buffer_.data(), buffer_.size(), severe_, stamp_);
    detail::copyToStandardErrorIfAsked(level_, buffer_.data(), buffer_.size());
}

} // namespace Vostrel::Log
