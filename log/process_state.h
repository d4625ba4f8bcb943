// Process-wide state of the log facility shared between its units. Plain
// data: no locks, see <vostrel/log.h>.
#ifndef VOSTREL_LOG_PROCESS_STATE_H
#define VOSTREL_LOG_PROCESS_STATE_H

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace Vostrel {
class ChannelRegistry;
// The one registry once created: set with release ordering, read with acquire.
extern std::atomic<ChannelRegistry*> RegistryPointer;
} // namespace Vostrel

namespace Vostrel::Log {

// Path of the log file; empty until resolved or set, and after setStream.
extern std::string LogFilePath;
// Where output goes; null only until the first stream()/setStream()/setLogFile().
extern std::ostream* CurrentStream;
// The log file the sink opened itself; CurrentStream refers to it while set.
extern std::ofstream* OwnedFileStream;
// Written at the start of every full header.
extern std::string HeaderPrefix;

// Makes OwnedFileStream null, then destroys the stream (flush and close).
void releaseOwnedFileStream();

namespace detail {
// The bit mirror of the terse channels below MirroredChannelIds, as
// EnabledLowIds is of the enabled ones.
extern std::uint64_t TerseLowIds[];
} // namespace detail

} // namespace Vostrel::Log

#endif
