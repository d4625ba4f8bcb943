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

#if __cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#error "<vostrel/log.h> needs C++17 or later: compile with -std=c++17 (or CMake's cxx_std_17)"
#else // the rest of the header, so that the error above is the one message

#include <cerrno>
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
// VOSTREL_LOG_LEVEL is stored instead (never `value` first). On its own,
// setLevel(value) consults nothing.
VOSTREL_LOG_API void setLevel(Level value, bool consultEnvironment = false);
VOSTREL_LOG_API void setLevel(const std::string& name, bool consultEnvironment = false);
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
//
// While the output is the facility's own log file, VOSTREL_LOG_STDERR_LEVEL
// (error or warning, say: the names VOSTREL_LOG_LEVEL takes) copies the
// VOSTREL_LOG lines at that level or more severe to standard error as well,
// each in one whole write; it is read once, at the first line.
VOSTREL_LOG_API std::ostream& stream();
// Makes `out` the output (not owned: it must outlive its use), forgets the
// log file path and closes a log file the facility opened; handed one of
// that file's own streams, it keeps the file and its path.
VOSTREL_LOG_API void setStream(std::ostream& out);
// Opens `path` for appending and makes it the output, closing the previous
// log file; on failure prints one line to standard error and changes nothing.
VOSTREL_LOG_API void setLogFile(const std::string& path);
// Caps the facility's own log file at `bytes` (0, the start value: no cap).
// When a line would take the file past the cap, the file is renamed
// <path>.1 (an older <path>.1 becomes <path>.2, and so on up to
// <path>.<keep>, the oldest going; with `keep` 0 the file is removed) and a
// new file takes its place; a file at or past the cap when it is opened is
// renamed first. A line longer than the cap gets a file of its own. Lines
// are never cut between two files, and a crash's last lines go to the
// current file, past the cap if need be. Another process appending to the
// same path writes to the renamed file until it opens the path again. Takes
// effect at the next write; VOSTREL_LOG_FILE_LIMIT ("64M": bytes, or K, M or
// G in 1024s) and VOSTREL_LOG_FILE_KEEP (0 to 1000), where set, win over it.
VOSTREL_LOG_API void setLogFileLimit(std::uint64_t bytes, unsigned keep = 3);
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
// a crash reporter say, takes precedence. A handler found here is called
// after the pending output is written, with the signal's own siginfo_t and
// context; if it returns and the process goes on, the log file stays open
// and these handlers stay installed.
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
    void takeBack(std::size_t size) noexcept { end_ -= size < this->size() ? size : this->size(); }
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

protected:
    // For the lines built on this one (a failed check's, a line with errno's
    // text): a line at `messageLevel` on channel 0 that logs whatever the
    // level and the channels say.
    struct Forced {};
    VOSTREL_LOG_API Line(Level messageLevel, Forced);
    // Appends ": <errno's text> [errno N]".
    VOSTREL_LOG_API void appendErrnoText(int error) noexcept;
    // The line's size so far, and taking back the last bytes of it.
    std::size_t composedSize() const noexcept { return buffer_.size(); }
    void takeBack(std::size_t size) noexcept { buffer_.takeBack(size); }
    // Writes the line now; the destructor then writes nothing.
    void finishNow() noexcept {
        if (!enabled_) return;
        enabled_ = false;
        finish();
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
    // Hands the line to the output; never throws.
    VOSTREL_LOG_API void finish() noexcept;

    bool enabled_;
    bool plain_;         // the line's format is the default: operands go directly
    bool severe_;        // Warning or more severe: written through at once
    Level level_;        // for VOSTREL_LOG_STDERR_LEVEL's copy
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

// The state of one VOSTREL_LOG_EVERY_N, _FIRST_N or _EVERY_SECONDS: a count,
// or the monotonic time of its last line (0 until it logs). Only the gates
// below read and change it, atomically. A gate lists its statement on first
// use, so that resetStatementGates can bring every one back to 0.
struct StatementGate {
    std::uint64_t value;
    StatementGate* next; // null until listed
};

// The statement's own gate: one per expansion of a statement macro (and per
// instantiation of a template), named by the type of a lambda written there.
// A constant-initialised static, so that it needs no guard.
template <class Statement>
StatementGate& statementGate(Statement) noexcept {
    static StatementGate gate{0, nullptr};
    return gate;
}

// True for the 1st, (n+1)th, (2n+1)th... call; every call when n <= 1.
VOSTREL_LOG_API bool everyN(StatementGate& gate, std::int64_t n) noexcept;
// True for the first n calls; none when n <= 0.
VOSTREL_LOG_API bool firstN(StatementGate& gate, std::int64_t n) noexcept;
// True for the first call, then for the first call at least `seconds` after
// the last true one (a monotonic clock), in one thread only; every call when
// `seconds` is not above 0.
VOSTREL_LOG_API bool intervalElapsed(StatementGate& gate, double seconds) noexcept;
// Every gate that has been used back to its start: counts to 0, intervals
// to never logged. Must not overlap any statement in another thread.
VOSTREL_LOG_API void resetStatementGates() noexcept;

// For the test kit (<vostrel/log_testing.h>): the level, the channel sets,
// what VOSTREL_LOG_CHANNELS said and every statement's gate back to their
// start, so that the next use reads the environment again. Must not overlap
// any other use of the facility.
VOSTREL_LOG_API void restoreStartState();
// The output as a caller gave it, resolved first: the stream, or null while
// the output is the facility's own log file (at logFilePath()).
VOSTREL_LOG_API std::ostream* callerStream();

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

// What a statement's level becomes once the statement is done: no level at
// all, so that its `for` chain ends.
inline constexpr Level StatementDone = static_cast<Level>(-1);

// The levels by their bare names, for `VOSTREL_LOG(Error)`: a statement
// reads its level with these in scope, so that `Error` and
// `Log::Level::Error` name the same level.
namespace bare_levels {
inline constexpr Level Quiet = Level::Quiet;
inline constexpr Level Error = Level::Error;
inline constexpr Level Warning = Level::Warning;
inline constexpr Level Message = Level::Message;
inline constexpr Level Verbose = Level::Verbose;
} // namespace bare_levels

// A line that ends with the text of a saved errno: ": <text> [errno N]".
class ErrnoLine : public Line {
public:
    // errno is read before the line's own work can change it.
    ErrnoLine(Level messageLevel, const Channel& channel)
        : ErrnoLine(messageLevel, channel, errno) {}
    ~ErrnoLine() {
        if (*this) appendErrnoText(errno_);
    }
    ErrnoLine(const ErrnoLine&) = delete;
    ErrnoLine& operator=(const ErrnoLine&) = delete;

private:
    ErrnoLine(Level messageLevel, const Channel& channel, int savedErrno)
        : Line(messageLevel, channel), errno_(savedErrno) {}

    int errno_;
};

// The line of a failed check, at Error on channel 0 whatever the level and
// the channels say: "Check failed: <condition> (<a> vs <b>) at <file>:<line>:
// <extra>". When the statement ends it is written through, then the process
// aborts, so that the crash handlers write the pending lines and describe
// the crash.
class CheckFailure : public Line {
public:
    // errno is read before the line's own work can change it.
    CheckFailure(const char* condition, const char* file, int line, bool withErrno)
        : CheckFailure(condition, file, line, withErrno ? errno : -1, Placed{}) {}
    [[noreturn]] VOSTREL_LOG_API ~CheckFailure();
    CheckFailure(const CheckFailure&) = delete;
    CheckFailure& operator=(const CheckFailure&) = delete;

    // " (<a> vs <b>)", then the place.
    template <class A, class B>
    Line& compared(const A& a, const B& b) {
        *this << " (" << a << " vs " << b << ')';
        return at();
    }
    // " at <file>:<line>: ", after which the extra operands go.
    VOSTREL_LOG_API Line& at();

private:
    struct Placed {};
    VOSTREL_LOG_API CheckFailure(const char* condition, const char* file, int line, int savedErrno,
                                 Placed);

    const char* file_;
    int line_;
    int errno_;          // -1: no errno text
    std::size_t placed_; // the line's size once the place was written
};

// Operands of a compiled-out check: referenced, so that they give no unused
// warning, and never evaluated.
struct NoCheck {
    template <class T>
    const NoCheck& operator<<(const T&) const noexcept {
        return *this;
    }
};

} // namespace Vostrel::Log::detail

// ------------------------------------------------------------ statements ----
//
// VOSTREL_LOG(level[, channel]) << a << b; logs one line when the level and
// the channel (channel 0 when left out) let it through. The level is a
// Log::Level or its bare name: `VOSTREL_LOG(Error)`, `VOSTREL_LOG(Warning,
// render)`, `VOSTREL_LOG(Log::Level::Warning, render)`. Declined, it costs
// one load and one comparison (or a channel test: a bit test in place,
// without a call) and evaluates none of the operands; the level is evaluated
// once, `channel` once and only when the level passes.
//
// The variants add one test, made only after the level and the channel let
// the statement through, so that a declined statement costs what
// VOSTREL_LOG's does and evaluates nothing more, its condition included:
//   VOSTREL_LOG_IF(level[, channel], condition)      when `condition` is true;
//   VOSTREL_LOG_EVERY_N(level[, channel], n)         the 1st, (n+1)th, ... time;
//   VOSTREL_LOG_FIRST_N(level[, channel], n)         the first n times;
//   VOSTREL_LOG_EVERY_SECONDS(level[, channel], s)   the first time, then at
//                                                    most once every s seconds;
//   VOSTREL_PLOG(level[, channel])                   with ": <errno's text>
//                                                    [errno N]" at the end.
// The counts and the time belong to the statement (to each instantiation, in
// a template), are safe from any number of threads, and count only the times
// that the level and the channel let the statement through. `n` (an integer)
// and `s` (seconds, a double) are read each such time.
//
// Checks: VOSTREL_CHECK(condition) << extra, VOSTREL_CHECK_EQ(a, b) (and _NE,
// _LT, _LE, _GT, _GE), VOSTREL_PCHECK(condition). A passing check costs its
// comparison and evaluates no extra operand; a failing one writes one Error
// line on channel 0 and aborts (see CheckFailure). VOSTREL_DCHECK* are the
// same without NDEBUG, and with it compiled but never run: their operands are
// not evaluated.
//
// Each is one statement: a chain of `for` statements that each run their
// body at most once, with no `if` at all, so that `if (c) VOSTREL_LOG(...) <<
// x; else other();` reads as it looks, without braces and without a
// dangling-else warning. Their names carry the expansion's number, so that a
// statement in another's operand (in a lambda) shadows nothing.
//
// Compile-time stripping: built with -DVOSTREL_LOG_MIN_LEVEL=Warning (any
// Level enumerator), a statement less severe than that level never logs, and
// when its level is a constant its first test is a constant false: an
// optimised build (-O1 and up) compiles neither its channel nor its operands
// into any call. (At -O0 the compilers keep such dead code, never run.)
#define VOSTREL_LOG(...)                                                                           \
    VOSTREL_LOG_PICK_(__VA_ARGS__, VOSTREL_LOG_ON_, VOSTREL_LOG_ON_0_, )(__VA_ARGS__)
#define VOSTREL_LOG_IF(...)                                                                        \
    VOSTREL_LOG_PICK3_(__VA_ARGS__, VOSTREL_LOG_IF_ON_, VOSTREL_LOG_IF_ON_0_, )(__VA_ARGS__)
#define VOSTREL_LOG_EVERY_N(...)                                                                   \
    VOSTREL_LOG_PICK3_(__VA_ARGS__, VOSTREL_LOG_EVERY_N_ON_, VOSTREL_LOG_EVERY_N_ON_0_, )          \
    (__VA_ARGS__)
#define VOSTREL_LOG_FIRST_N(...)                                                                   \
    VOSTREL_LOG_PICK3_(__VA_ARGS__, VOSTREL_LOG_FIRST_N_ON_, VOSTREL_LOG_FIRST_N_ON_0_, )          \
    (__VA_ARGS__)
#define VOSTREL_LOG_EVERY_SECONDS(...)                                                             \
    VOSTREL_LOG_PICK3_(__VA_ARGS__, VOSTREL_LOG_EVERY_SECONDS_ON_,                                 \
                       VOSTREL_LOG_EVERY_SECONDS_ON_0_, )                                          \
    (__VA_ARGS__)
#define VOSTREL_PLOG(...)                                                                          \
    VOSTREL_LOG_PICK_(__VA_ARGS__, VOSTREL_PLOG_ON_, VOSTREL_PLOG_ON_0_, )(__VA_ARGS__)

#define VOSTREL_CHECK(condition) VOSTREL_CHECK_AT_(__COUNTER__, condition, false)
#define VOSTREL_PCHECK(condition) VOSTREL_CHECK_AT_(__COUNTER__, condition, true)
#define VOSTREL_CHECK_EQ(a, b) VOSTREL_CHECK_OP_(__COUNTER__, a, b, ==)
#define VOSTREL_CHECK_NE(a, b) VOSTREL_CHECK_OP_(__COUNTER__, a, b, !=)
#define VOSTREL_CHECK_LT(a, b) VOSTREL_CHECK_OP_(__COUNTER__, a, b, <)
#define VOSTREL_CHECK_LE(a, b) VOSTREL_CHECK_OP_(__COUNTER__, a, b, <=)
#define VOSTREL_CHECK_GT(a, b) VOSTREL_CHECK_OP_(__COUNTER__, a, b, >)
#define VOSTREL_CHECK_GE(a, b) VOSTREL_CHECK_OP_(__COUNTER__, a, b, >=)

#if defined(NDEBUG)
#define VOSTREL_DCHECK(condition) VOSTREL_CHECK_NEVER_(__COUNTER__, !(condition))
#define VOSTREL_DCHECK_EQ(a, b) VOSTREL_CHECK_NEVER_(__COUNTER__, (a) == (b))
#define VOSTREL_DCHECK_NE(a, b) VOSTREL_CHECK_NEVER_(__COUNTER__, (a) != (b))
#define VOSTREL_DCHECK_LT(a, b) VOSTREL_CHECK_NEVER_(__COUNTER__, (a) < (b))
#define VOSTREL_DCHECK_LE(a, b) VOSTREL_CHECK_NEVER_(__COUNTER__, (a) <= (b))
#define VOSTREL_DCHECK_GT(a, b) VOSTREL_CHECK_NEVER_(__COUNTER__, (a) > (b))
#define VOSTREL_DCHECK_GE(a, b) VOSTREL_CHECK_NEVER_(__COUNTER__, (a) >= (b))
#else
#define VOSTREL_DCHECK(condition) VOSTREL_CHECK(condition)
#define VOSTREL_DCHECK_EQ(a, b) VOSTREL_CHECK_EQ(a, b)
#define VOSTREL_DCHECK_NE(a, b) VOSTREL_CHECK_NE(a, b)
#define VOSTREL_DCHECK_LT(a, b) VOSTREL_CHECK_LT(a, b)
#define VOSTREL_DCHECK_LE(a, b) VOSTREL_CHECK_LE(a, b)
#define VOSTREL_DCHECK_GT(a, b) VOSTREL_CHECK_GT(a, b)
#define VOSTREL_DCHECK_GE(a, b) VOSTREL_CHECK_GE(a, b)
#endif

// The pieces of the statements above.
//
// The form by the number of arguments: the third (PICK_) or the fourth
// (PICK3_) names the form with a channel, the one after it the form on
// channel 0. The empty last argument keeps `...` from ever being empty.
#define VOSTREL_LOG_PICK_(a, b, form, ...) form
#define VOSTREL_LOG_PICK3_(a, b, c, form, ...) form
#define VOSTREL_LOG_DEFAULT_CHANNEL_ ::Vostrel::Log::Channel()

#define VOSTREL_LOG_ON_0_(messageLevel) VOSTREL_LOG_ON_(messageLevel, VOSTREL_LOG_DEFAULT_CHANNEL_)
#define VOSTREL_LOG_ON_(messageLevel, channel)                                                     \
    VOSTREL_LOG_PLAIN_(__COUNTER__, messageLevel, channel, ::Vostrel::Log::Line)
#define VOSTREL_PLOG_ON_0_(messageLevel)                                                           \
    VOSTREL_PLOG_ON_(messageLevel, VOSTREL_LOG_DEFAULT_CHANNEL_)
#define VOSTREL_PLOG_ON_(messageLevel, channel)                                                    \
    VOSTREL_LOG_PLAIN_(__COUNTER__, messageLevel, channel, ::Vostrel::Log::detail::ErrnoLine)
#define VOSTREL_LOG_IF_ON_0_(messageLevel, condition)                                              \
    VOSTREL_LOG_IF_ON_(messageLevel, VOSTREL_LOG_DEFAULT_CHANNEL_, condition)
#define VOSTREL_LOG_IF_ON_(messageLevel, channel, condition)                                       \
    VOSTREL_LOG_GATED_(__COUNTER__, messageLevel, channel, !!(condition))
#define VOSTREL_LOG_EVERY_N_ON_0_(messageLevel, n)                                                 \
    VOSTREL_LOG_EVERY_N_ON_(messageLevel, VOSTREL_LOG_DEFAULT_CHANNEL_, n)
#define VOSTREL_LOG_EVERY_N_ON_(messageLevel, channel, n)                                          \
    VOSTREL_LOG_GATED_(__COUNTER__, messageLevel, channel, VOSTREL_LOG_GATE_(everyN, n))
#define VOSTREL_LOG_FIRST_N_ON_0_(messageLevel, n)                                                 \
    VOSTREL_LOG_FIRST_N_ON_(messageLevel, VOSTREL_LOG_DEFAULT_CHANNEL_, n)
#define VOSTREL_LOG_FIRST_N_ON_(messageLevel, channel, n)                                          \
    VOSTREL_LOG_GATED_(__COUNTER__, messageLevel, channel, VOSTREL_LOG_GATE_(firstN, n))
#define VOSTREL_LOG_EVERY_SECONDS_ON_0_(messageLevel, seconds)                                     \
    VOSTREL_LOG_EVERY_SECONDS_ON_(messageLevel, VOSTREL_LOG_DEFAULT_CHANNEL_, seconds)
#define VOSTREL_LOG_EVERY_SECONDS_ON_(messageLevel, channel, seconds)                              \
    VOSTREL_LOG_GATED_(__COUNTER__, messageLevel, channel,                                         \
                       VOSTREL_LOG_GATE_(intervalElapsed, seconds))

// The statement's own gate, given its count or time.
#define VOSTREL_LOG_GATE_(gate, argument)                                                          \
    ::Vostrel::Log::detail::gate(::Vostrel::Log::detail::statementGate([] {}), (argument))

// A name of the statement numbered `id`.
#define VOSTREL_LOG_NAME_(name, id) VOSTREL_LOG_PASTE_(name, id)
#define VOSTREL_LOG_PASTE_(name, id) name##id
#define VOSTREL_LOG_ONCE_(id) VOSTREL_LOG_NAME_(vostrelLogOnce_, id)
// A statement's level, which also ends its `for` chain: StatementDone once
// the body ran or a test declined.
#define VOSTREL_LOG_LEVEL_(id) VOSTREL_LOG_NAME_(vostrelLogLevel_, id)
#define VOSTREL_LOG_LIVE_(id) (VOSTREL_LOG_LEVEL_(id) != ::Vostrel::Log::detail::StatementDone)
#define VOSTREL_LOG_DONE_(id) VOSTREL_LOG_LEVEL_(id) = ::Vostrel::Log::detail::StatementDone

// The level, read once with the bare names in scope, then tested against the
// build's minimum (a constant) and the stored level. Every `for` below runs
// its body at most once: each ends by making the level StatementDone, which
// ends them all.
#define VOSTREL_LOG_LEVEL_PASSED_(id, messageLevel)                                                \
    for (::Vostrel::Log::Level VOSTREL_LOG_LEVEL_(id) = [&]() noexcept -> ::Vostrel::Log::Level {  \
             using namespace ::Vostrel::Log::detail::bare_levels;                                  \
             return (messageLevel);                                                                \
         }();                                                                                      \
         VOSTREL_LOG_LIVE_(id) && ::Vostrel::Log::detail::keptInBuild(VOSTREL_LOG_LEVEL_(id)) &&   \
         ::Vostrel::Log::mayLog(VOSTREL_LOG_LEVEL_(id));                                           \
         VOSTREL_LOG_DONE_(id))

// The channel, bound once; `passes` is mayLog's inline test, or for the
// variants the exact decision, so that their own tests see only statements
// that the level and the channel let through.
#define VOSTREL_LOG_CHANNEL_PASSED_(id, channel, passes)                                           \
    for (const ::Vostrel::Log::Channel& VOSTREL_LOG_NAME_(vostrelLogChannel_, id) = (channel);     \
         VOSTREL_LOG_LIVE_(id) &&                                                                  \
         passes(VOSTREL_LOG_LEVEL_(id), VOSTREL_LOG_NAME_(vostrelLogChannel_, id));                \
         VOSTREL_LOG_DONE_(id))

// The line itself, of type `line`, written when the statement ends, as the
// line goes out of scope.
#define VOSTREL_LOG_LINE_(id, line)                                                                \
    for (line VOSTREL_LOG_NAME_(vostrelLogLine_, id){VOSTREL_LOG_LEVEL_(id),                       \
                                                     VOSTREL_LOG_NAME_(vostrelLogChannel_, id)};   \
         VOSTREL_LOG_LIVE_(id) && VOSTREL_LOG_NAME_(vostrelLogLine_, id); VOSTREL_LOG_DONE_(id))   \
    VOSTREL_LOG_NAME_(vostrelLogLine_, id)

#define VOSTREL_LOG_PLAIN_(id, messageLevel, channel, line)                                        \
    VOSTREL_LOG_LEVEL_PASSED_(id, messageLevel)                                                    \
    VOSTREL_LOG_CHANNEL_PASSED_(id, channel, ::Vostrel::Log::mayLog)                               \
    VOSTREL_LOG_LINE_(id, line)

// A variant: `test` made once the level and the channel passed exactly.
#define VOSTREL_LOG_GATED_(id, messageLevel, channel, test)                                        \
    VOSTREL_LOG_LEVEL_PASSED_(id, messageLevel)                                                    \
    VOSTREL_LOG_CHANNEL_PASSED_(id, channel, ::Vostrel::Log::detail::messagePasses)                \
    for (; VOSTREL_LOG_LIVE_(id) && (test); VOSTREL_LOG_DONE_(id))                                 \
    VOSTREL_LOG_LINE_(id, ::Vostrel::Log::Line)

// A check: its failure's line, which aborts when the statement ends.
#define VOSTREL_CHECK_FAILED_(id, text, withErrno)                                                 \
    for (::Vostrel::Log::detail::CheckFailure VOSTREL_LOG_NAME_(vostrelCheck_, id){                \
             text, __FILE__, __LINE__, withErrno};                                                 \
         VOSTREL_LOG_ONCE_(id); VOSTREL_LOG_ONCE_(id) = false)                                     \
    VOSTREL_LOG_NAME_(vostrelCheck_, id)

#if defined(__GNUC__)
#define VOSTREL_LOG_UNLIKELY_(test) __builtin_expect(!!(test), 0)
#else
#define VOSTREL_LOG_UNLIKELY_(test) (test)
#endif

#define VOSTREL_CHECK_AT_(id, condition, withErrno)                                                \
    for (bool VOSTREL_LOG_ONCE_(id) = VOSTREL_LOG_UNLIKELY_(!(condition)); VOSTREL_LOG_ONCE_(id);  \
         VOSTREL_LOG_ONCE_(id) = false)                                                            \
    VOSTREL_CHECK_FAILED_(id, #condition, withErrno).at()

// Each operand evaluated once, then compared once.
#define VOSTREL_CHECK_OP_(id, a, b, op)                                                            \
    for (bool VOSTREL_LOG_ONCE_(id) = true; VOSTREL_LOG_ONCE_(id); VOSTREL_LOG_ONCE_(id) = false)  \
        for (const auto& VOSTREL_LOG_NAME_(vostrelCheckA_, id) = (a); VOSTREL_LOG_ONCE_(id);       \
             VOSTREL_LOG_ONCE_(id) = false)                                                        \
            for (const auto& VOSTREL_LOG_NAME_(vostrelCheckB_, id) = (b);                          \
                 VOSTREL_LOG_ONCE_(id) &&                                                          \
                 VOSTREL_LOG_UNLIKELY_(!(VOSTREL_LOG_NAME_(vostrelCheckA_, id)                     \
                                             op VOSTREL_LOG_NAME_(vostrelCheckB_, id)));           \
                 VOSTREL_LOG_ONCE_(id) = false)                                                    \
    VOSTREL_CHECK_FAILED_(id, #a " " #op " " #b, false)                                            \
        .compared(VOSTREL_LOG_NAME_(vostrelCheckA_, id), VOSTREL_LOG_NAME_(vostrelCheckB_, id))

// A compiled-out check: its operands are compiled, so that they stay
// correct, but in a body that never runs.
#define VOSTREL_CHECK_NEVER_(id, test)                                                             \
    for (bool VOSTREL_LOG_ONCE_(id) = false; VOSTREL_LOG_ONCE_(id) && (test);                      \
         VOSTREL_LOG_ONCE_(id) = false)                                                            \
    ::Vostrel::Log::detail::NoCheck()

#endif // C++17
#endif
