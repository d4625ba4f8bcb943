// Process-wide state of the log facility shared between its units. Plain
// data: no locks, see <vostrel/log.h>.
#ifndef VOSTREL_LOG_PROCESS_STATE_H
#define VOSTREL_LOG_PROCESS_STATE_H

#include <iosfwd>
#include <string>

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

} // namespace Vostrel::Log

#endif
