// The log file's crash writer: the lines that no drain has taken, written
// from a signal handler without a lock and with async-signal-safe calls
// only, each write bounded (write_whole.h). It is the final write too: once
// it has begun no drain starts a new write, so that a process that ends now
// leaves no cut line.
#ifndef VOSTREL_LOG_OUTPUT_FILE_CRASH_WRITE_H
#define VOSTREL_LOG_OUTPUT_FILE_CRASH_WRITE_H

namespace Vostrel::Log::detail {

// Waits for a drain in the middle of its write to finish it, within a bound
// and never for this very thread, then writes every line no drain has taken.
// A crash writer on another thread goes first; each line is written once.
// A drain on this very thread that the signal interrupted has its taken
// lines written first, those it had not written yet.
void writeForCrash() noexcept;

// For a handler that may let the process go on (one installed before the
// facility's, which it hands the signal to): the pending lines written as a
// drain writes them, under the write lock within a bound, and the log file
// stays open. When this thread holds the lock (the signal interrupted its
// drain), only the lines no drain has taken. Async-signal-safe.
void writeBeforeHandler() noexcept;

} // namespace Vostrel::Log::detail

#endif
