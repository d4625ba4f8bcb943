// The log file's writer thread: it writes the lines at Message and Verbose
// that threads leave in their rings, so that a thread that logs never waits
// for the disk while its ring has room.
//
// It sleeps until a line is pending, gathers lines for a short window, and
// writes them all; while lines keep coming it gathers for the next window
// on its own timer (window_pace.h), so that the statements that log them
// wake nothing, and it goes back to sleep once a window brought none, so
// that an idle process sees no wake-ups at all. A ring that is nearly full
// cuts the window short.
#ifndef VOSTREL_LOG_OUTPUT_FILE_WRITER_THREAD_H
#define VOSTREL_LOG_OUTPUT_FILE_WRITER_THREAD_H

#include <cstddef>

namespace Vostrel::Log::detail {

class PendingLines;

// Every line is written within this long of entering its ring, give or take
// the time its write takes.
constexpr int WriterWindowMilliseconds = 100;

// After a line at Message or Verbose entered `lines`, its thread's ring:
// makes sure the writer will write it, starting the writer on first use.
void noteLinePending(PendingLines& lines) noexcept;
// `lines`, the largest a ring gets, is full: waits until a drain gave half of
// it back, draining on this thread when no writer thread can. False when the
// line is to go nowhere (the final write has begun).
bool waitForRoom(PendingLines& lines) noexcept;
// A drain gave room of `lines` back: its thread goes on if it waits for it.
void roomGivenBack(PendingLines& lines) noexcept;

// At exit: the writer stops before the program's static objects go.
void stopWriterThread() noexcept;
// In a child after fork(): no writer runs there; the next line starts one.
void resetWriterAfterFork() noexcept;

} // namespace Vostrel::Log::detail

#endif
