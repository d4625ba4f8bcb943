// The log file's size cap and rotation, opt-in (VOSTREL_LOG_FILE_LIMIT,
// VOSTREL_LOG_FILE_KEEP, Log::setLogFileLimit): when a line would take the
// file past the cap, the file is renamed <path>.1 (older ones shift up) and a
// new file at <path> takes the descriptor number's place (file_descriptor.h),
// in one step, so that every writer, the crash writer too, writes to the old
// file or to the new one.
//
// The drains rotate, under the write lock, where they write: they split
// their batch at a line end, so that no line is cut across two files. The
// crash writer never rotates: a process that is ending writes its last lines
// where the number points, past the cap if need be, and the file's next open
// rotates it first. That keeps a handler to writes alone, and a handler that
// interrupted a rotation on its own thread never shifts the files twice.
//
// Another process appending to the same path keeps its own descriptor: it
// writes to the renamed file until it opens the path again, which it does at
// its own next rotation (finding the path taken by a newer file, it opens
// that file rather than rename it). Two processes at their cap at once take
// turns under a record lock on the file, so that the renamed files are
// shifted once.
#ifndef VOSTREL_LOG_OUTPUT_FILE_ROTATION_H
#define VOSTREL_LOG_OUTPUT_FILE_ROTATION_H

#include <sys/uio.h>

#include <string>

namespace Vostrel::Log::detail {

// At a log file's open, before it becomes the output: a regular file already
// at or past the cap is rotated first. Gives the descriptor to use in place
// of `descriptor` (which it closes if it gives another).
int rotatedAtOpen(const std::string& path, int descriptor) noexcept;

// Under the write lock, once the file opened at `path` has the log file's
// number: its size is counted from here on.
void noteLogFileTaken(const std::string& path) noexcept;

// Under the write lock: writes a drain's pieces as writevTakenLines does. To the log
// file's number, with a cap set, the lines that would take the file past the
// cap go to a new file, the old one renamed.
void writevWithinLimit(int descriptor, iovec* pieces, int count) noexcept;

// In a child after fork(): the file's size is read again, since the parent
// goes on writing to it as well.
void resetRotationAfterFork() noexcept;

} // namespace Vostrel::Log::detail

#endif
