// Writing a whole text to a descriptor, for the outputs that use write(2),
// and what the writes leave behind per output: whether the last byte of
// ours that reached it was a line end.
#ifndef VOSTREL_LOG_WRITE_WHOLE_H
#define VOSTREL_LOG_WRITE_WHOLE_H

#include <sys/uio.h>

#include <cstddef>

namespace Vostrel::Log::detail {

// Writes all of `count` pieces (at most IOV_MAX), resuming after a partial
// write or an interruption, in one writev(2) each time so that they land
// together where the kernel writes them whole. An error drops the rest: a
// closed, full or broken output is not retried, the lines dropped are
// counted (dropped_lines.h), and a broken pipe or a file past its size limit
// does not end the process (the signals are held back only where the
// descriptor can raise them). A line that an error cut gets its line end
// before the next write to that output, so that no line is glued onto it.
//
// To a pipe or FIFO, a text longer than PIPE_BUF goes in pieces of at most
// PIPE_BUF bytes, each ending at a line end where one is in reach: the pipe
// takes each whole or not at all, and the thread's signals wait around each
// piece's write (after the wait for room, which lets them through), so that
// a handler that runs during the write knows exactly what reached the pipe.
//
// The pieces are used up: each one written is emptied, and a partial write
// moves its start on, so that the array says at any moment what is left.
// Async-signal-safe.
void writevWhole(int descriptor, iovec* pieces, int count) noexcept;
void writeWhole(int descriptor, const char* text, std::size_t size) noexcept;

// The same for lines taken from the log file's rings, which a crash writer
// on this thread may have to finish: no handler of this thread runs while
// one of its writes is half done (every signal waits around each write, and
// a wait for room comes first, with the signals let through), so that the
// pieces say exactly what is left.
void writevTakenLines(int descriptor, iovec* pieces, int count) noexcept;

// The same for the crash and termination paths, which must never be stuck
// on an output: to a pipe, FIFO, socket or terminal that takes nothing for
// a second, the write gives up, and every later bounded write to that
// descriptor gives up at once. Async-signal-safe.
void writevBounded(int descriptor, iovec* pieces, int count) noexcept;
// One whole line of the crash paths' own, bounded, on a line of its own: it
// begins with a line end when the last byte of ours that reached the output
// was not one (a write cut short by the signal, or still under way on
// another thread).
void writeLineBounded(int descriptor, const char* text, std::size_t size) noexcept;

// A note of the facility's own about its output (dropped lines): as
// writeLineBounded, and never counted itself when it fails.
void writeNote(int descriptor, const char* text, std::size_t size) noexcept;

// What the end of the file that a descriptor refers to anew is known to be.
enum class FileEnd {
    LineEnd,   // another file, which ends with a line end
    AsWritten, // the same file opened again: as the writes to it left it
};

// For a descriptor that now refers to another file (the log file's, when a
// new log file takes its place), or to the same one opened again: its kind
// is asked afresh at its next write, and it is taken to end as `end` says.
void forgetDescriptor(int descriptor, FileEnd end = FileEnd::LineEnd) noexcept;

// In a child after fork(): what the parent's writes left (a line under way
// on another thread, a stalled output) is the parent's, not the child's.
void forgetWritesAfterFork() noexcept;

} // namespace Vostrel::Log::detail

#endif
