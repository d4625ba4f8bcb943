// Process-wide state of the log facility shared between its units. Plain
// data: no locks, see <vostrel/log.h>.
#ifndef VOSTREL_LOG_PROCESS_STATE_H
#define VOSTREL_LOG_PROCESS_STATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace Vostrel {
class ChannelRegistry;
// The one registry once created: set with release ordering, read with acquire.
extern std::atomic<ChannelRegistry*> RegistryPointer;

// Held across fork(), so that no thread's registry operation is cut off in
// the middle for the child (see services/fork_safety.h).
void lockRegistryForFork() noexcept;
void unlockRegistryAfterFork(bool inChild) noexcept;
} // namespace Vostrel

namespace Vostrel::Log {

class LogFile;

// Path of the log file; empty until resolved or set, and after setStream.
// Never destroyed, as HeaderPrefix.
extern std::string& LogFilePath;
// The output when it is a stream the sink does not own: standard error or a
// caller's stream. Null until the first stream()/setStream()/setLogFile(),
// and while the sink's own log file is the output.
extern std::atomic<std::ostream*> CurrentStream;
// The log file the sink opened itself; the output while set.
//
// Both are atomic so that threads which log for the first time at once find
// the output resolved once, so that the output may change while threads log,
// and so that a crash handler may read them. Once either is set, one of them
// always is: a change publishes the new output before it clears the old.
extern std::atomic<LogFile*> OwnedFileStream;
// Written at the start of every full header. Never destroyed: a static
// destructor that runs after the facility's may still log.
extern std::string& HeaderPrefix;
// Changed with every change of a header's text other than its time's: the
// prefix, and the registry's names (cleared, an id names another channel).
// Threads that keep a header's text for its second compare it (relaxed: the
// changes must not overlap logging in any case).
extern std::atomic<std::uint32_t> HeaderTextGeneration;

namespace detail {
// Hands a whole line, logged at `stamp` (microseconds of the system clock,
// or NoReading), to the current output in one write.
void writeLine(const char* text, std::size_t size, bool severe, std::int64_t stamp) noexcept;

// The sink's locks, held across fork() with the facility's other locks.
void lockSinkForFork() noexcept;
void unlockSinkAfterFork(bool inChild) noexcept;
} // namespace detail

} // namespace Vostrel::Log

#endif
