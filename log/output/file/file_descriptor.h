// The log file's descriptor: a number of at least 3, closed on exec, and the
// file it holds. A new log file takes that number's place in one step and
// setStream gives it to /dev/null, so that a writer racing with the change
// (a crash handler, say) writes to the old file or to the new one.
//
// The number is not the facility's alone: a program may close the
// descriptors it did not open (a daemon's sweep) or dup2 one of its own over
// it. So the file it holds is known by its device and inode, and checked
// before every batch: a number that holds another file, or none, is never
// written to, replaced or closed. The log file is then opened again by its
// path, or, when that fails, its lines go to standard error, which is told
// so once.
#ifndef VOSTREL_LOG_OUTPUT_FILE_FILE_DESCRIPTOR_H
#define VOSTREL_LOG_OUTPUT_FILE_FILE_DESCRIPTOR_H

#include <string>

namespace Vostrel::Log::detail {

// `path` opened for appending and close-on-exec, created when missing, at a
// number above standard error's; a FIFO without a reader fails rather than
// blocks. -1 when it cannot be opened.
int openForAppending(const std::string& path) noexcept;

// Where the log file's lines go: its descriptor while that holds the file,
// standard error once the file was lost, -1 before the first log file.
// Async-signal-safe.
int logFileDescriptor() noexcept;
// The same for a drain, under the write lock, before each batch: a number
// that no longer holds the file gives way to the file opened again by its
// path.
int checkedLogFileDescriptor() noexcept;

// Whether `opened` has the very file that the log file's number holds now
// (the log file in use, opened again). Under the write lock.
bool isLogFileNow(int opened) noexcept;

// `opened` (a new log file's descriptor, which this takes) becomes the log
// file's, in the number's place when that still holds the previous log
// file. `path` must outlive the process's use of the file (a log file's own
// path, and log files are never freed). The log file in use, opened again,
// keeps what the writes know of the number (write_whole.h): a line cut
// there is still cut. Under the write lock.
void adoptLogFileDescriptor(int opened, const std::string& path) noexcept;
// The same for the file that a rotation opened at the current log file's
// path. Under the write lock.
void adoptRotatedLogFile(int opened) noexcept;

// The number gives up its file (setStream). Under the write lock.
void releaseLogFileDescriptor() noexcept;

} // namespace Vostrel::Log::detail

#endif
