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
// Logging is safe from any number of threads: lines of VOSTREL_LOG stay whole
// on every output, and the log file the facility opens itself takes any mix
// of writers. The configuration is plain process-wide data: set the level,
// the output, the header prefix and the channel filters up before several
// threads log, or order the changes yourself. The channel registry is safe
// at any time.
#ifndef VOSTREL_LOG_H
#define VOSTREL_LOG_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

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

namespace detail {
// StoredLevel as one word: a relaxed atomic access, as cheap as a plain one,
// so that the first messages of several threads at once, which all store the
// same default, are no data race.
inline std::int32_t storedLevel() noexcept {
#if defined(__GNUC__)
    return __atomic_load_n(&StoredLevel, __ATOMIC_RELAXED);
#else
    return StoredLevel;
#endif
}
} // namespace detail

// The current level; the first call (or the first after Unset was stored)
// stores the level that VOSTREL_LOG_LEVEL names, else Error, in one store:
// no thread ever sees a default that the environment then overrides. The
// first call also reads VOSTREL_LOG_CHANNELS, unless a registration read it
// before.
VOSTREL_LOG_API Level level();
// Stores `value` unchecked; with consultEnvironment a recognised
// VOSTREL_LOG_LEVEL is stored instead (never `value` first).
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

    // The name's id, registering it first if it is new. "" is always 0. A
    // new name that VOSTREL_LOG_CHANNELS lists is enabled (or, as "-name",
    // disabled) here, which is a change of the channel filters.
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

// Channel 0 is always enabled; every other channel is off until enabled,
// here or by VOSTREL_LOG_CHANNELS: "a,b" enables those names, "*" every
// name, "-a" leaves a off whatever else it says. It is read once, at the
// first registration or the first level(), and applied to each name as the
// name is registered; these calls, made later, have the last word.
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
// else $HOME/Library/Logs/vostrel.log (the directory made, owner-only, where
// the system has none), opened for appending; standard error when there is
// no path or the file cannot be opened.
//
// The log file that the facility opens itself is safe for any number of
// threads: while it is the output, stream() gives each thread a std::ostream
// of its own, usable from any thread until the output changes, whose every
// insertion reaches the file whole; a flush of it writes through. A stream
// given to setStream is used as it is: making it safe for threads is its
// owner's business (VOSTREL_LOG lines still reach it whole, one write each).
//
// setStream and setLogFile may be called while other threads log: each line
// goes whole to the old output or to the new one.
VOSTREL_LOG_API std::ostream& stream();
// Makes `out` the output (not owned: it must outlive its use), forgets the
// log file path and closes a log file the facility opened; handed one of
// that file's own streams, it keeps the file and its path.
VOSTREL_LOG_API void setStream(std::ostream& out);
// Opens `path` for appending and makes it the output, closing the previous
// log file; on failure prints one line to standard error and changes nothing.
VOSTREL_LOG_API void setLogFile(const std::string& path);
// The log file path as stored; empty until resolved or set. Resolves nothing.
VOSTREL_LOG_API const std::string& logFilePath();
// Flushes the current output, if there is one yet; never resolves a path.
// For the facility's own log file: every line logged so far is handed to
// the kernel.
VOSTREL_LOG_API void flush();

// ---------------------------------------------------------------- crash ----

// Writes the bytes that the facility's own log file still holds back (lines
// at Message and Verbose wait for its writer thread; more severe ones are
// written at once). Async-signal-safe: call it from a crash handler of your
// own before it reports the crash. Several threads and handlers may call it
// at once: each byte is written once. It is the file's last write: lines
// logged after it go nowhere, so that a process that ends now never leaves a
// cut line. It touches no stream a caller supplied, nor any C or C++
// standard stream.
VOSTREL_LOG_API void writePendingOutput() noexcept;
// Installs handlers for the crashes (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP) and for the signals that end a process from outside (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT, SIGXCPU; not one that is ignored now, as nohup
// leaves SIGHUP). They write the pending output, then, where the signal ends
// the process, a few lines at Error on channel 0 that tell how: the signal,
// and for a crash its thread and backtrace (function names stay mangled).
// Those go to the current output, and to standard error as well when that
// output is the facility's own log file (a stream of the caller's is not
// written from a handler: standard error takes them). Then the disposition
// found here is put back and the signal ends the process as it would have.
// The calling thread, and each thread that logs afterwards, gets an
// alternate signal stack, so that a stack overflow is covered.
// `ravo` calls it before it loads the main library; a program that links the
// facility without `ravo` may call it itself. A handler installed later, by
// a crash reporter say, takes precedence.
VOSTREL_LOG_API void installCrashHandlers();

// Describes every thread of the process in the log at Error, as a crash
// does, and returns: for a watchdog of the application's own that finds a
// thread stuck. The first line names the calling thread ("Threads described
// on request, from thread 4242"), its frames follow from its caller's call,
// then each other thread's id, name and frames ("Thread 4243 \"worker-1\""),
// and one line a module that a frame named, with its build-id. Each other
// thread is asked for its frames with a real-time signal of the facility's
// own (see the README); one that blocks it, is stopped or has not answered
// within 500 ms in all is named "not answering". Safe from any thread, not
// from a signal handler (the lines go out as logged lines do); a call while
// another describes waits for that one (at most 2 seconds, then describes
// nothing).
VOSTREL_LOG_API void describeThreads() noexcept;

// --------------------------------------------------------------- header ----

// Written at the start of every full header, before the channel name; empty
// switches it off.
VOSTREL_LOG_API void setHeaderPrefix(const std::string& prefix);

// Makes every full header precise, or plain again: the time gains its
// microseconds and the header the calling thread's id, the number that the
// crash and thread descriptions print ("[Error][2026/12/18:10:26:01.123456
// 4242] "), so that a described thread's lines can be found and the lines of
// one second ordered. Without this call, VOSTREL_LOG_HEADER=precise makes
// them precise (read on first use); the short header is never precise.
VOSTREL_LOG_API void setPreciseHeader(bool precise);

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
// A channel set as bits in place: bit id % 64 of word id / 64 for every id
// below CoveredChannelIds, so that one load answers for any of them, with a
// million channels as with ten; the bits are zero pages until channels are
// set. The ids at or above are in an ordered set whose lowest id the set
// keeps apart (4294967295 when it holds none).
//
// The enabled channels. Exposed only so that VOSTREL_LOG can decline a
// message inline; use isChannelEnabled.
inline constexpr ChannelId CoveredChannelIds = ChannelId{1} << 24;
extern VOSTREL_LOG_API std::uint64_t EnabledChannelWords[CoveredChannelIds / 64];
extern VOSTREL_LOG_API ChannelId LowestEnabledBeyond;

// An atomic load as cheap as a plain one: a word read while a set changes is
// never torn.
template <class T>
inline T loadRelaxed(const T* at) noexcept {
#if defined(__GNUC__)
    return __atomic_load_n(at, __ATOMIC_RELAXED);
#else
    return *at;
#endif
}

// What the bits say of one id: in the set, not in it, or ask the ordered set.
enum class BitsAnswer : unsigned char { No, Yes, AskTheSet };

inline BitsAnswer bitsAnswer(const std::uint64_t* words, const ChannelId& lowestBeyond,
                             ChannelId id) noexcept {
    if (id < CoveredChannelIds)
        return (loadRelaxed(words + id / 64) >> (id % 64)) & 1u ? BitsAnswer::Yes : BitsAnswer::No;
    return id < loadRelaxed(&lowestBeyond) ? BitsAnswer::No : BitsAnswer::AskTheSet;
}

// The enabled set's answer; channel 0 is always enabled. One test parts the
// ids that the bits answer for from channel 0 and the ids beyond.
inline BitsAnswer enabledAnswer(ChannelId id) noexcept {
    if (id - 1u < CoveredChannelIds - 1u)
        return (loadRelaxed(EnabledChannelWords + id / 64) >> (id % 64)) & 1u ? BitsAnswer::Yes
                                                                              : BitsAnswer::No;
    if (id == 0) return BitsAnswer::Yes;
    return id < loadRelaxed(&LowestEnabledBeyond) ? BitsAnswer::No : BitsAnswer::AskTheSet;
}

// The text of one line: InlineRoom bytes in place, then the heap. One byte
// is always kept back for the line end. If the heap refuses, the line keeps
// what it has and takes no more.
class LineBuffer {
public:
    static constexpr std::size_t InlineRoom = 512;

    LineBuffer() noexcept
        : begin_(inline_), end_(inline_), limit_(inline_ + InlineRoom - 1), refused_(false) {}
    ~LineBuffer() {
        if (begin_ != inline_) release();
    }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    void append(const char* text, std::size_t size) noexcept {
        if (size > static_cast<std::size_t>(limit_ - end_) && !makeRoom(size)) return;
        std::char_traits<char>::copy(end_, text, size);
        end_ += size;
    }
    void append(char c) noexcept {
        if (end_ == limit_ && !makeRoom(1)) return;
        *end_++ = c;
    }
    // Room for `size` more bytes, or false when the heap refused it.
    VOSTREL_LOG_API bool makeRoom(std::size_t size) noexcept;
    // Where the next bytes go, and the room left there.
    char* end() noexcept { return end_; }
    std::size_t room() const noexcept { return static_cast<std::size_t>(limit_ - end_); }
    void advance(std::size_t size) noexcept { end_ += size; }
    // The line end, for which room is always kept.
    void terminate() noexcept { *end_++ = '\n'; }

    const char* data() const noexcept { return begin_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }

private:
    VOSTREL_LOG_API void release() noexcept;

    char* begin_;
    char* end_;
    char* limit_; // one byte before the end of the room: the line end's
    bool refused_;
    char inline_[InlineRoom];
};
} // namespace detail

// The cheap first test of VOSTREL_LOG: false only when the level alone
// declines the message. An Unset stored level lets it through to Line,
// which makes the real decision and initialises the level.
inline bool mayLog(Level messageLevel) noexcept {
    return static_cast<std::int32_t>(messageLevel) <= detail::storedLevel();
}

// The same, then the channel test, without a call: false only when the
// level or the channel declines the message. While the level is Unset the
// message goes on to Line, so that the level is initialised first.
inline bool mayLog(Level messageLevel, const Channel& channel) noexcept {
    const std::int32_t current = detail::storedLevel();
    if (static_cast<std::int32_t>(messageLevel) > current) return false;
    if (current == static_cast<std::int32_t>(Level::Unset)) return true;
    return detail::enabledAnswer(channel.id) != detail::BitsAnswer::No;
}

namespace detail {
// The whole decision, as Line and Header make it: the level test (the level
// initialised on first use), then the channel test (isChannelEnabled, the
// bits read inline as mayLog reads them).
inline bool messagePasses(Level messageLevel, const Channel& channel) {
    const std::int32_t current = storedLevel();
    if (current == static_cast<std::int32_t>(Level::Unset))
        return static_cast<std::int32_t>(messageLevel) <= static_cast<std::int32_t>(level()) &&
               isChannelEnabled(channel);
    if (static_cast<std::int32_t>(messageLevel) > current) return false;
    const BitsAnswer answer = enabledAnswer(channel.id);
    if (answer == BitsAnswer::AskTheSet) return isChannelEnabled(channel);
    return answer == BitsAnswer::Yes;
}
} // namespace detail

// One line of VOSTREL_LOG: decided and given its header as Header would be,
// then composed whole in a buffer of its own, and handed to the output in one
// write when the statement ends, so that lines of several threads never mix.
//
// The operands are formatted in a fresh state of the line's own: decimal,
// no width, fill ' ', precision 6, the classic locale. A manipulator changes
// that line alone; the output stream's own formatting is never read nor
// changed. Numbers, characters and strings are formatted directly while the
// line's state is the default; anything else goes through a std::ostream
// over the same buffer.
class Line {
public:
    VOSTREL_LOG_API Line(Level messageLevel, const Channel& channel);
    // Ends the line and hands it to the output; never throws.
    VOSTREL_LOG_API ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    explicit operator bool() const noexcept { return enabled_; }

    // Each operand of a known type is one call: the direct formatting and the
    // stream's, for a line whose format a manipulator changed, are both out
    // of line, so that a statement stays a few calls in the caller's code.
    Line& operator<<(const std::string& text) { return appendText(text.data(), text.size()); }
    Line& operator<<(std::string_view text) { return appendText(text.data(), text.size()); }
    Line& operator<<(const char* text) {
        return text ? appendText(text, std::char_traits<char>::length(text)) : cString(text);
    }
    Line& operator<<(char* text) { return *this << static_cast<const char*>(text); }
    Line& operator<<(char c) { return appendCharacter(c); }
    Line& operator<<(signed char c) { return appendCharacter(static_cast<char>(c)); }
    Line& operator<<(unsigned char c) { return appendCharacter(static_cast<char>(c)); }
    Line& operator<<(bool value) { return appendBool(value); }
    Line& operator<<(short value) { return appendInteger(value); }
    Line& operator<<(int value) { return appendInteger(value); }
    Line& operator<<(long value) { return appendInteger(value); }
    Line& operator<<(long long value) { return appendInteger(value); }
    Line& operator<<(unsigned short value) { return appendInteger(value); }
    Line& operator<<(unsigned int value) { return appendInteger(value); }
    Line& operator<<(unsigned long value) { return appendInteger(value); }
    Line& operator<<(unsigned long long value) { return appendInteger(value); }
    Line& operator<<(float value) { return appendFloating(static_cast<double>(value)); }
    Line& operator<<(double value) { return appendFloating(value); }
    VOSTREL_LOG_API Line& operator<<(std::ostream& (*manipulator)(std::ostream&));
    VOSTREL_LOG_API Line& operator<<(std::ios_base& (*manipulator)(std::ios_base&));
    VOSTREL_LOG_API Line& operator<<(std::ios& (*manipulator)(std::ios&));
    // Everything else, user types with operator<<(std::ostream&, const T&)
    // included, goes through the line's own std::ostream.
    template <class T>
    Line& operator<<(const T& value) {
        return formatted(value);
    }

private:
    template <class T>
    Line& formatted(const T& value) {
        formatter() << value;
        settleFormat();
        return *this;
    }

    // Never throw: what the stream's formatting of these might throw is
    // caught and fails the line's stream, as a stream without exceptions
    // enabled takes it; so a statement of such operands needs no cleanup of
    // its own for an exception.
    VOSTREL_LOG_API Line& appendText(const char* text, std::size_t size) noexcept;
    VOSTREL_LOG_API Line& appendCharacter(char c) noexcept;
    VOSTREL_LOG_API Line& appendBool(bool value) noexcept;
    VOSTREL_LOG_API Line& appendInteger(short value) noexcept;
    VOSTREL_LOG_API Line& appendInteger(int value) noexcept;
    VOSTREL_LOG_API Line& appendInteger(long value) noexcept;
    VOSTREL_LOG_API Line& appendInteger(long long value) noexcept;
    VOSTREL_LOG_API Line& appendInteger(unsigned short value) noexcept;
    VOSTREL_LOG_API Line& appendInteger(unsigned int value) noexcept;
    VOSTREL_LOG_API Line& appendInteger(unsigned long value) noexcept;
    VOSTREL_LOG_API Line& appendInteger(unsigned long long value) noexcept;
    VOSTREL_LOG_API Line& appendFloating(double value) noexcept;
    // The stream's road of the above.
    template <class T>
    Line& streamed(const T& value) noexcept;
    // A null C string fails the rest of the line's operands, as it fails a stream.
    VOSTREL_LOG_API Line& cString(const char* text);
    // The line's std::ostream, made on first use.
    VOSTREL_LOG_API std::ostream& formatter();
    // Back to direct formatting if the stream's state is the default again.
    VOSTREL_LOG_API void settleFormat() noexcept;

    bool enabled_;
    bool plain_;         // the line's format is the default: operands go directly
    bool severe_;        // Warning or more severe: written through at once
    std::int64_t stamp_; // when it was logged (microseconds of the system clock), or 0: unread
    std::ostream* formatter_;
    detail::LineBuffer buffer_;
    // The line's std::ostream lives here once made, so that it allocates nothing.
    static constexpr std::size_t FormatterRoom = 448;
    alignas(std::max_align_t) unsigned char formatterRoom_[FormatterRoom];
};

} // namespace Log
} // namespace Vostrel

namespace Vostrel::Log::detail {

// The gates of VOSTREL_LOG_EVERY_N, VOSTREL_LOG_FIRST_N and
// VOSTREL_LOG_EVERY_SECONDS, each given the statement's own count or time,
// which they alone read and change, atomically.

// True for the 1st, (n+1)th, (2n+1)th... call; every call when n <= 1.
VOSTREL_LOG_API bool everyN(std::uint64_t& count, std::int64_t n) noexcept;
// True for the first n calls; none when n <= 0.
VOSTREL_LOG_API bool firstN(std::uint64_t& count, std::int64_t n) noexcept;
// `last` of a statement that has not logged yet.
inline constexpr std::int64_t NeverLogged = INT64_MIN;
// True for the first call, then for the first call at least `seconds` after
// the last true one (a monotonic clock), in one thread only; every call when
// `seconds` is not above 0.
VOSTREL_LOG_API bool intervalElapsed(std::int64_t& last, double seconds) noexcept;

// Whether a statement at `messageLevel` is part of the build: all are, unless
// VOSTREL_LOG_MIN_LEVEL names a level.
constexpr bool keptInBuild(Level messageLevel) noexcept {
#if defined(VOSTREL_LOG_MIN_LEVEL)
    return static_cast<std::int32_t>(messageLevel) <=
           static_cast<std::int32_t>(Level::VOSTREL_LOG_MIN_LEVEL);
#else
    static_cast<void>(messageLevel);
    return true;
#endif
}

} // namespace Vostrel::Log::detail

// ------------------------------------------------------------ statements ----
//
// VOSTREL_LOG(level, channel) << a << b; logs one line when the level and the
// channel let it through. Declined, it costs one load and one comparison (or
// a channel test: a bit test in place, without a call) and evaluates none of the
// operands; `channel` is evaluated once, and only when the level passes;
// `messageLevel`, a plain value, may be evaluated more than once.
//
// The variants add one test, made only after the level and the channel let
// the statement through, so that a declined statement costs what
// VOSTREL_LOG's does and evaluates nothing more, its condition included:
//   VOSTREL_LOG_IF(level, channel, condition)      when `condition` is true;
//   VOSTREL_LOG_EVERY_N(level, channel, n)         the 1st, (n+1)th, ... time;
//   VOSTREL_LOG_FIRST_N(level, channel, n)         the first n times;
//   VOSTREL_LOG_EVERY_SECONDS(level, channel, s)   the first time, then at
//                                                  most once every s seconds.
// The counts and the time belong to the statement (to each instantiation, in
// a template), are safe from any number of threads, and count only the times
// that the level and the channel let the statement through. `n` (an integer)
// and `s` (seconds, a double) are read each such time.
//
// Each is one statement: a chain of `switch` statements, each entering its
// one `case` only when its test passes, with no `if` at all, so that
// `if (c) VOSTREL_LOG(...) << x; else other();` reads as it looks, without
// braces and without a dangling-else warning.
//
// Compile-time stripping: built with -DVOSTREL_LOG_MIN_LEVEL=Warning (any
// Level enumerator), a statement less severe than that level never logs, and
// when its level is a constant its first test is a constant false: an
// optimised build (-O1 and up) compiles neither its channel nor its operands
// into any call. (At -O0 the compilers keep such dead code, never run; only
// an `if constexpr` would drop it there, and that is an `if` with an `else`.)
#define VOSTREL_LOG(messageLevel, channel)                                                         \
    VOSTREL_LOG_LEVEL_PASSED_(messageLevel)                                                        \
    switch (const ::Vostrel::Log::Channel& vostrelLogChannel_ = (channel);                         \
            static_cast<int>(::Vostrel::Log::mayLog((messageLevel), vostrelLogChannel_)))          \
    case 1:                                                                                        \
        VOSTREL_LOG_LINE_(messageLevel)

#define VOSTREL_LOG_IF(messageLevel, channel, condition)                                           \
    VOSTREL_LOG_PASSED_(messageLevel, channel)                                                     \
    switch (vostrelLogPassed_ & static_cast<int>(static_cast<bool>(condition)))                    \
    case 1:                                                                                        \
        VOSTREL_LOG_LINE_(messageLevel)

#define VOSTREL_LOG_EVERY_N(messageLevel, channel, n)                                              \
    VOSTREL_LOG_COUNTED_(messageLevel, channel, everyN, n)

#define VOSTREL_LOG_FIRST_N(messageLevel, channel, n)                                              \
    VOSTREL_LOG_COUNTED_(messageLevel, channel, firstN, n)

#define VOSTREL_LOG_EVERY_SECONDS(messageLevel, channel, seconds)                                  \
    VOSTREL_LOG_PASSED_(messageLevel, channel)                                                     \
    switch (static ::std::int64_t vostrelLogLast_ = ::Vostrel::Log::detail::NeverLogged;           \
            static_cast<int>(::Vostrel::Log::detail::intervalElapsed(vostrelLogLast_, (seconds)))) \
    case 1:                                                                                        \
        VOSTREL_LOG_LINE_(messageLevel)

// The pieces of the statements above. Every test is an int, 1 to pass, and
// none is a constant, so that no compiler warns of a switch on a constant
// without its case.
//
// The level test: the build's minimum (a constant), then the stored level.
#define VOSTREL_LOG_LEVEL_PASSED_(messageLevel)                                                    \
    switch (const int vostrelLogPassed_ =                                                          \
                static_cast<int>(::Vostrel::Log::detail::keptInBuild(messageLevel)) &              \
                static_cast<int>(::Vostrel::Log::mayLog(messageLevel));                            \
            vostrelLogPassed_)                                                                     \
    case 1:

// The variants' level and channel tests: exact, so that their own tests see
// only statements that the level and the channel let through.
#define VOSTREL_LOG_PASSED_(messageLevel, channel)                                                 \
    VOSTREL_LOG_LEVEL_PASSED_(messageLevel)                                                        \
    switch (const ::Vostrel::Log::Channel& vostrelLogChannel_ = (channel); static_cast<int>(       \
                ::Vostrel::Log::detail::messagePasses((messageLevel), vostrelLogChannel_)))        \
    case 1:

// A counted statement: `gate`, everyN or firstN, given the statement's count.
#define VOSTREL_LOG_COUNTED_(messageLevel, channel, gate, n)                                       \
    VOSTREL_LOG_PASSED_(messageLevel, channel)                                                     \
    switch (static ::std::uint64_t vostrelLogCount_ = 0;                                           \
            static_cast<int>(::Vostrel::Log::detail::gate(vostrelLogCount_, (n))))                 \
    case 1:                                                                                        \
        VOSTREL_LOG_LINE_(messageLevel)

// The line itself, on the channel that the tests above bound; it is written
// when the statement ends, as the line goes out of scope.
#define VOSTREL_LOG_LINE_(messageLevel)                                                            \
    switch (::Vostrel::Log::Line vostrelLogLine_{(messageLevel), vostrelLogChannel_};              \
            static_cast<int>(static_cast<bool>(vostrelLogLine_)))                                  \
    case 1:                                                                                        \
        vostrelLogLine_

#endif
