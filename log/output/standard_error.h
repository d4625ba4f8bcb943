// Whole lines to standard error, straight to its descriptor.
#ifndef VOSTREL_LOG_STANDARD_ERROR_H
#define VOSTREL_LOG_STANDARD_ERROR_H

#include <sys/uio.h>

#include <cstddef>
#include <iosfwd>

namespace Vostrel::Log::detail {

// Whether `out` is std::cerr as the process set it up (its own buffer, in
// step with C's stderr, in a good state) and C's stderr holds no text of its
// own, so that a line written straight to descriptor 2 lands exactly where
// the stream would have put it.
bool isPlainStandardError(const std::ostream& out) noexcept;
// Whether `out` is std::cerr on the buffer the process set it up with,
// whatever its state and C's buffer: where a crash writes what it must.
bool isStandardErrorOnItsOwnBuffer(const std::ostream& out) noexcept;

// One write per line, with no lock for lines that the kernel writes whole
// anyway; longer lines keep the others out while they are written.
void writeToStandardError(const char* text, std::size_t size) noexcept;
// The same for a batch of whole lines in `count` pieces (used up, as
// writevWhole uses them), which keeps the others out while it is written
// when it is longer than the kernel writes whole.
void writevToStandardError(iovec* pieces, int count) noexcept;
// For a crash or termination handler: a short write of this very thread,
// which the signal interrupted, no longer holds the long ones back. A long
// write waits for every short one to end, and this one would end only once
// the handler returned: a drain writing a long batch would wait for it, and
// the handler for the drain.
void leaveShortWriteOfThisThread() noexcept;

// Held across fork(); the child, where the other threads' writes never end,
// starts with none under way.
void lockStandardErrorForFork() noexcept;
void unlockStandardErrorAfterFork(bool inChild) noexcept;

} // namespace Vostrel::Log::detail

#endif
