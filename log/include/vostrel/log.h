// Vostrel::Log: the process-wide log facility that `ravo` carries and exports.
//
// A main library loaded by `ravo` is built against this header and binds at
// load time to the one facility inside the executable; it links no copy of
// its own (CMake: `find_package(Vostrel CONFIG)`, target `Vostrel::Log`).
//
//     using namespace Vostrel;
//     Log::Channel render("render");
//     Log::enableChannel(render);
//     VOSTREL_LOG(Log::Level::Warning, render) << "frame took " << ms << " ms";
//
// Only the channel registry is thread-safe. The level, the output stream, the
// header prefix and the channel filters are plain process-wide data: set them
// up before several threads log, or order the changes yourself.
#ifndef VOSTREL_LOG_H
#define VOSTREL_LOG_H

#include <cstdint>
#include <ostream>
#include <string>

#if defined(_WIN32)
#define VOSTREL_LOG_API
#else
#define VOSTREL_LOG_API __attribute__((visibility("default")))
#endif

namespace Vostrel {

// A channel's number. 0 is the unnamed default channel, whose name is "".
using ChannelId = std::uint32_t;

namespace Log {

// ---------------------------------------------------------------- level ----

// The severity scale: the higher the current level, the more gets through.
enum class Level : std::int32_t {
    Quiet = 0,
    Error = 1,
    Warning = 2,
    Message = 3,
    Verbose = 4,
    Unset = 5, // no level: the stored level's start value, a text that names none
};

// Display names of Quiet..Verbose, indexed by the level's value.
inline constexpr const char* LevelNames[5] = {"Quiet", "Error", "Warning", "Message", "Verbose"};

// The stored level as a plain integer, Unset (5) until first used. Exposed
// only so that VOSTREL_LOG can decline a message inline; use the functions.
extern VOSTREL_LOG_API std::int32_t StoredLevel;

// The current level; the first call (or the first after Unset was stored)
// stores Error and then applies VOSTREL_LOG_LEVEL.
VOSTREL_LOG_API Level level();
// Stores `value` unchecked; with consultEnvironment a recognised
// VOSTREL_LOG_LEVEL overrides it.
VOSTREL_LOG_API void setLevel(Level value, bool consultEnvironment);
VOSTREL_LOG_API void setLevel(const std::string& name, bool consultEnvironment);
// "quiet", "error", "warning", "message", "verbose" or "all", compared after
// lowercasing with the global locale; anything else gives Unset.
VOSTREL_LOG_API Level parseLevel(std::string text);
// Stores the level that VOSTREL_LOG_LEVEL names; ignores a missing or unknown value.
VOSTREL_LOG_API void applyEnvironmentLevel();

} // namespace Log

// ------------------------------------------------------------- registry ----

// Numbers channel names densely from 0 (the empty name). One per process,
// never destroyed; every operation is thread-safe.
class ChannelRegistry {
public:
    // The one registry, created on first use.
    VOSTREL_LOG_API static ChannelRegistry* instance();

    // The name's id, registering it first if it is new. "" is always 0.
    VOSTREL_LOG_API ChannelId registerName(const std::string& name);
    // The name's id, or 0 when it is not registered.
    VOSTREL_LOG_API ChannelId idOf(const std::string& name);
    // The name of `id`, or of id 0 when `id` is out of range. The reference
    // stays valid until clear(); copy it if you keep it.
    VOSTREL_LOG_API const std::string& nameOf(ChannelId id);
    // Number of names minus one: 4294967295 while the registry is empty.
    VOSTREL_LOG_API ChannelId highestId();
    // Removes every name, the empty one too; the next name registered gets 0.
    // Must not overlap any other use of the registry or of a name reference.
    VOSTREL_LOG_API void clear();

    ChannelRegistry(const ChannelRegistry&) = delete;
    ChannelRegistry& operator=(const ChannelRegistry&) = delete;

private:
    // The tables and the lock belong to the facility's own derived class, so
    // that this header needs neither the containers nor Boost's mutex.
    friend class ChannelRegistryState;
    ChannelRegistry() = default;
    ~ChannelRegistry() = default; // never run: the registry lives until the process ends
    static ChannelRegistry* create();
};

namespace Log {

// How callers name a channel. The facility reads `id` and nothing else.
struct Channel {
    ChannelId id;

    // The unnamed default channel, id 0.
    Channel() noexcept : id(0) {}
    // A channel by number; the id must come from the registry (or be 0).
    explicit Channel(ChannelId channelId) noexcept : id(channelId) {}
    // A channel by name: registers the name.
    VOSTREL_LOG_API explicit Channel(const std::string& name);
};

// -------------------------------------------------------------- filters ----

// Channel 0 is always enabled; every other channel is off until enabled.
VOSTREL_LOG_API bool isChannelEnabled(const Channel& channel);
// True unless the channel was made terse (short header: its name alone).
VOSTREL_LOG_API bool hasFullHeader(const Channel& channel);
// The four changes below must not overlap any logging in another thread.
VOSTREL_LOG_API void enableChannel(const Channel& channel);
VOSTREL_LOG_API void disableChannel(const Channel& channel);
VOSTREL_LOG_API void addTerseChannel(const Channel& channel);
VOSTREL_LOG_API void removeTerseChannel(const Channel& channel);

// ----------------------------------------------------------------- sink ----

// Where log output goes. On first use: the file named by VOSTREL_LOG_FILE,
// else $HOME/Library/Logs/vostrel.log, opened for appending; standard error
// when there is no path or the file cannot be opened.
VOSTREL_LOG_API std::ostream& stream();
// Makes `out` the output (not owned: it must outlive its use), forgets the
// log file path and closes a log file the facility opened.
VOSTREL_LOG_API void setStream(std::ostream& out);
// Opens `path` for appending and makes it the output, closing the previous
// log file; on failure prints one line to standard error and changes nothing.
VOSTREL_LOG_API void setLogFile(const std::string& path);
// The log file path as stored; empty until resolved or set. Resolves nothing.
VOSTREL_LOG_API const std::string& logFilePath();
// Flushes the current output, if there is one yet; never resolves a path.
VOSTREL_LOG_API void flush();

// --------------------------------------------------------------- header ----

// Written at the start of every full header, before the channel name; empty
// switches it off.
VOSTREL_LOG_API void setHeaderPrefix(const std::string& prefix);

// Decides whether a message is logged and, if so, writes its header to
// stream(). Full form: "[prefix/channel Level][YYYY/MM/DD:hh:mm:ss] ", the
// prefix and channel parts only where set; short form (terse channels):
// "[channel] ", nothing at all for channel 0. No line end is written, and the
// stream keeps fill '0' and right adjustment afterwards. A level outside
// Quiet..Verbose is named "Level(N)", N its number.
class Header {
public:
    VOSTREL_LOG_API Header(Level messageLevel, const Channel& channel);
    explicit operator bool() const noexcept { return enabled; }

    bool enabled;
};

// -------------------------------------------------------- message helper ----

namespace detail {
// A bit mirror of the enabled channels among the ids below
// MirroredChannelIds (bit id % 64 of word id / 64), kept by enableChannel and
// disableChannel. Exposed only so that VOSTREL_LOG can decline a message on
// such a channel inline; use isChannelEnabled.
inline constexpr ChannelId MirroredChannelIds = 1024;
extern VOSTREL_LOG_API std::uint64_t EnabledLowIds[MirroredChannelIds / 64];
// Whether a mirror holds `id`, which must be below MirroredChannelIds.
inline bool mirrorHolds(const std::uint64_t* mirror, ChannelId id) noexcept {
    return (mirror[id / 64] >> (id % 64)) & 1u;
}
} // namespace detail

// The cheap first test of VOSTREL_LOG: false only when the level alone
// declines the message. An Unset stored level lets it through to Header,
// which makes the real decision and initialises the level.
inline bool mayLog(Level messageLevel) noexcept {
    return static_cast<std::int32_t>(messageLevel) <= StoredLevel;
}

// The same, then the channel test where it needs no call: false only when
// the level or the channel declines the message. While the level is Unset
// the message goes on to Header, so that the level is initialised first.
inline bool mayLog(Level messageLevel, const Channel& channel) noexcept {
    const std::int32_t current = StoredLevel;
    if (static_cast<std::int32_t>(messageLevel) > current) return false;
    if (current == static_cast<std::int32_t>(Level::Unset)) return true;
    const ChannelId id = channel.id;
    if (id == 0 || id >= detail::MirroredChannelIds) return true;
    return detail::mirrorHolds(detail::EnabledLowIds, id);
}

// One message line: the header, then whatever is streamed into `out()`, then
// a newline when the line ends. Lines are not flushed: standard error writes
// through at once anyway, and a log file is flushed when it is closed, when
// the output changes and before `ravo` exits, so a hot log stays cheap.
class Line {
public:
    Line(Level messageLevel, const Channel& channel) : header(messageLevel, channel) {}
    // A destructor must not throw (a stream that throws on failure would end
    // the process), so a failure to end the line is the stream's state alone.
    ~Line() {
        if (!header.enabled) return;
        try {
            // Unformatted: leaves the stream's width alone, so threads that
            // share a stream do not write its state for every line.
            stream().put('\n');
        } catch (...) {
        }
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    explicit operator bool() const noexcept { return header.enabled; }
    std::ostream& out() const { return stream(); }

private:
    Header header;
};

} // namespace Log
} // namespace Vostrel

// VOSTREL_LOG(level, channel) << a << b; logs one line when the level and the
// channel let it through. Declined, it costs one load and one comparison (or
// a channel test, without a call for ids below 1024) and evaluates none of
// the operands; `channel` is evaluated once, and only when the level passes;
// `messageLevel`, a plain value, may be evaluated more than once.
#define VOSTREL_LOG(messageLevel, channel)                                                         \
    if (!::Vostrel::Log::mayLog(messageLevel)) {                                                   \
    } else if (const ::Vostrel::Log::Channel& vostrelLogChannel_ = (channel);                      \
               !::Vostrel::Log::mayLog((messageLevel), vostrelLogChannel_)) {                      \
    } else if (::Vostrel::Log::Line vostrelLogLine_{(messageLevel), vostrelLogChannel_};           \
               !vostrelLogLine_) {                                                                 \
    } else                                                                                         \
        vostrelLogLine_.out()

#endif
