// The log file's crash writer: the lines that no drain has taken, written
// from a signal handler without a lock and with async-signal-safe calls
// only. It is the final write too: once it has begun no drain starts a new
// write, so that a process that ends now leaves no cut line.
#ifndef VOSTREL_LOG_OUTPUT_FILE_CRASH_WRITE_H
#define VOSTREL_LOG_OUTPUT_FILE_CRASH_WRITE_H

namespace Vostrel::Log::detail {

// Waits for a drain in the middle of its write to finish it, within a bound
// and never for this very thread, then writes every line no drain has taken.
// A crash writer on another thread goes first; each line is written once.
void writeForCrash() noexcept;

} // namespace Vostrel::Log::detail

#endif
