// Log::Header: decides whether a message is logged and writes its header on
// the current stream as the stream stands. When the stream is in its default
// state the header is composed first and inserted at once; otherwise it goes
// piece by piece, so that the stream's own formatting applies to each piece.
#include "formatting/header_decision.h"
#include "formatting/header_stream.h"
#include "formatting/header_text.h"
#include "formatting/local_time.h"
#include "output/file/log_file.h"
#include "process_state.h"
#include "services/thread_cover.h"

#include <locale>
#include <memory>
#include <new>
#include <ostream>

namespace Vostrel::Log {

void setHeaderPrefix(const std::string& prefix) {
    HeaderPrefix = prefix;
    HeaderTextGeneration.fetch_add(1, std::memory_order_relaxed);
}

void setPreciseHeader(bool precise) {
    detail::setPreciseHeaders(precise);
}

namespace detail {
namespace {

const std::string NoName;

void setZeroFilledField(std::ostream& out) {
    out.setf(std::ios::right, std::ios::adjustfield);
    out.width(2);
    out.fill('0');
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
std::size_t insertAtOnce(std::ostream& out, const char* text, std::size_t size) {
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
void settleShortWrite(std::ostream& out, const ComposedHeader& header, std::size_t taken) {
    if (taken < header.lastPieceStart) out.setstate(std::ios::failbit);
    if (taken < header.secondsStart) out.width(2);
}

// The state the zero-filled fields leave behind. Written only when it
// differs, so that threads sharing one stream, once it is set, only read it.
void leaveZeroFill(std::ostream& out) {
    if ((out.flags() & std::ios::adjustfield) != std::ios::right)
        out.setf(std::ios::right, std::ios::adjustfield);
    if (out.fill() != '0') out.fill('0');
}

// Hands `compose` a buffer of at least `room` bytes: on the stack when it
// fits, which it does for all but very long prefixes and channel names.
// False when no such buffer can be had: the caller goes piece by piece.
template <class Compose>
bool withTextBuffer(std::size_t room, Compose compose) {
    constexpr std::size_t LocalRoom = 512;
    if (room <= LocalRoom) {
        char local[LocalRoom];
        compose(local);
        return true;
    }
    const std::unique_ptr<char[]> spill(new (std::nothrow) char[room]);
    if (!spill) return false;
    compose(spill.get());
    return true;
}

void writeLeadPiecewise(std::ostream& out, const std::string& prefix, bool named) {
    out << "[";
    if (prefix.empty()) return;
    out << prefix;
    if (named) out << "/";
}

// Everything after the channel name's lead pieces.
void writeRestPiecewise(std::ostream& out, const FullHeaderPieces& pieces) {
    const bool named = pieces.channelId != 0;
    if (named) out << pieces.channelName;
    if (named || !pieces.prefix.empty()) out << " ";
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
    if (pieces.precise) {
        out << ".";
        out.width(6);
        out << pieces.microseconds;
        out << " ";
        out << pieces.threadId;
    }
    out << "] ";
}

} // namespace

bool takesBufferedRoad(const std::ostream& out, bool withNumbers) {
    if (out.rdstate() != std::ios::goodbit || out.exceptions() != std::ios::goodbit) return false;
    if (out.width() != 0) return false;
    if (!withNumbers) return true;
    const std::ios::fmtflags numberFlags =
        std::ios::basefield | std::ios::showpos | std::ios::showbase | std::ios::uppercase;
    if ((out.flags() & numberFlags) != std::ios::dec) return false;
    // Asked each time rather than kept in a function-local static, whose
    // initialisation a fork() could catch half done.
    return localeOf(out) == std::locale::classic();
}

void writeFullHeaderPiecewise(std::ostream& out, const FullHeaderPieces& pieces) {
    writeLeadPiecewise(out, pieces.prefix, pieces.channelId != 0);
    writeRestPiecewise(out, pieces);
}

bool writeFullHeaderBuffered(std::ostream& out, const FullHeaderPieces& pieces) {
    return withTextBuffer(fullHeaderRoom(pieces), [&](char* buffer) {
        const ComposedHeader header = composeFullHeader(buffer, pieces);
        const std::size_t taken = insertAtOnce(out, buffer, header.size);
        if (taken < header.size) settleShortWrite(out, header, taken);
        leaveZeroFill(out);
    });
}

void writeFullHeader(std::ostream& out, const FullHeaderPieces& pieces) {
    if (!takesBufferedRoad(out, true) || !writeFullHeaderBuffered(out, pieces))
        writeFullHeaderPiecewise(out, pieces);
}

bool writeShortHeaderBuffered(std::ostream& out, const std::string& channelName) {
    return withTextBuffer(channelName.size() + 3, [&](char* buffer) {
        const std::size_t size = composeShortHeader(buffer, channelName);
        // As with the full header: a piece after the one that failed adds failbit.
        if (insertAtOnce(out, buffer, size) < size - 2) out.setstate(std::ios::failbit);
    });
}

void writeShortHeader(std::ostream& out, const std::string& channelName) {
    if (!takesBufferedRoad(out, false) || !writeShortHeaderBuffered(out, channelName))
        out << "[" << channelName << "] ";
}

} // namespace detail

namespace {

// The name of a channel other than 0. When it cannot be had (the registry
// lock, an allocation) the pieces before it stay on the stream, "[", the
// prefix and "/", and the exception goes on.
const std::string& nameAfterLead(std::ostream& out, const std::string& prefix, ChannelId id) {
    try {
        return detail::registry().nameOf(id);
    } catch (...) {
        detail::writeLeadPiecewise(out, prefix, true);
        throw;
    }
}

void writeShortHeaderFor(ChannelId id) {
    std::ostream& out = stream();
    if (id == 0) return;
    // Composing the text is the copy of the name, made after nameOf released
    // its lock.
    if (detail::takesBufferedRoad(out, false)) {
        if (detail::writeShortHeaderBuffered(out, nameAfterLead(out, detail::NoName, id))) return;
        // No room to copy the name into.
        out << "[";
        throw std::bad_alloc();
    }
    out << "[";
    const std::string name = detail::registry().nameOf(id);
    out << name << "] ";
}

void writeFullHeaderFor(Level messageLevel, ChannelId id) {
    // Read before the stream is asked for: a failed conversion writes nothing.
    const detail::WallClockReading now = detail::readWallClock();
    const detail::LocalTimeFields time = detail::localTimeAt(now.seconds);
    std::ostream& out = stream();
    const bool named = id != 0;
    // Composing the text copies the name straight out of the registry, after
    // nameOf has released its lock, without a string in between.
    if (detail::takesBufferedRoad(out, true)) {
        const std::string& name = named ? nameAfterLead(out, HeaderPrefix, id) : detail::NoName;
        detail::FullHeaderPieces pieces{HeaderPrefix, id, name, messageLevel, time};
        detail::addPrecision(pieces, now.microseconds);
        if (detail::writeFullHeaderBuffered(out, pieces)) return;
        // No room to copy the name into; channel 0 has no name to copy, and
        // its pieces need no room of their own.
        if (named) {
            detail::writeLeadPiecewise(out, HeaderPrefix, true);
            throw std::bad_alloc();
        }
    }
    detail::writeLeadPiecewise(out, HeaderPrefix, named);
    const std::string name = named ? detail::registry().nameOf(id) : std::string();
    detail::FullHeaderPieces pieces{HeaderPrefix, id, name, messageLevel, time};
    detail::addPrecision(pieces, now.microseconds);
    detail::writeRestPiecewise(out, pieces);
}

} // namespace

Header::Header(Level messageLevel, const Channel& channel) : enabled(false) {
    if (!detail::messagePasses(messageLevel, channel)) return;
    enabled = true;
    detail::coverThisThread();
    if (detail::takesFullHeader(channel))
        writeFullHeaderFor(messageLevel, channel.id);
    else
        writeShortHeaderFor(channel.id);
    // On the log file the line is written through at its end, as a severe
    // line of VOSTREL_LOG is at the end of its statement.
    if (messageLevel <= Level::Warning) detail::noteSevereHeader();
}

} // namespace Vostrel::Log
