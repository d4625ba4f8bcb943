// Writing a whole text to a descriptor, for the outputs that use write(2).
#ifndef VOSTREL_LOG_WRITE_WHOLE_H
#define VOSTREL_LOG_WRITE_WHOLE_H

#include "output/quiet_broken_output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace Vostrel::Log::detail {

// Writes all of it, resuming after a partial write or an interruption. An
// error drops the rest: a closed, full or broken output is not retried, and
// a broken pipe or a file past its size limit does not end the process (the
// signals are held back only where the descriptor can raise them).
// Async-signal-safe.
inline void writeWhole(int descriptor, const char* text, std::size_t size) noexcept {
    QuietBrokenOutput quiet(writeMayRaiseNow(descriptor));
    while (size > 0) {
        const ssize_t done = ::write(descriptor, text, size);
        if (done > 0) {
            text += done;
            size -= static_cast<std::size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else {
            if (done < 0) quiet.writeFailed(errno);
            return;
        }
    }
}

// The same for `count` pieces (at most IOV_MAX) in one writev(2) each time,
// so that they land together where the kernel writes them whole. The pieces
// are used up: a partial write moves their starts on. Async-signal-safe.
void writevWhole(int descriptor, iovec* pieces, int count) noexcept;

} // namespace Vostrel::Log::detail

#endif
