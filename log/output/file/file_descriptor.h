// The log file's descriptor: one number, at least 3 and closed on exec, for
// the life of the process, whichever log file it refers to. A new log file
// takes that number's place in one step and setStream gives it to
// /dev/null, so that a writer racing with the change (a crash handler, say)
// writes to the old file or to the new one, never to a file that happens to
// reuse the number.
#ifndef VOSTREL_LOG_OUTPUT_FILE_FILE_DESCRIPTOR_H
#define VOSTREL_LOG_OUTPUT_FILE_FILE_DESCRIPTOR_H

namespace Vostrel::Log::detail {

// The number, or -1 before the first log file. Async-signal-safe.
int logFileDescriptor() noexcept;

// `opened` (a new log file's descriptor, which this takes) becomes the log
// file's, in the number's place. Under the write lock.
void adoptLogFileDescriptor(int opened) noexcept;

// The number gives up its file (setStream). Under the write lock.
void releaseLogFileDescriptor() noexcept;

} // namespace Vostrel::Log::detail

#endif
