// Writing a whole text to a descriptor, for the outputs that use write(2).
#ifndef VOSTREL_LOG_WRITE_WHOLE_H
#define VOSTREL_LOG_WRITE_WHOLE_H

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace Vostrel::Log::detail {

// Writes all of it, resuming after a partial write or an interruption. An
// error drops the rest: a closed, full or broken output is not retried.
// Async-signal-safe.
inline void writeWhole(int descriptor, const char* text, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t done = ::write(descriptor, text, size);
        if (done > 0) {
            text += done;
            size -= static_cast<std::size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// The same for pieces gathered in `pieces` (which it uses up as it goes).
inline void writevWhole(int descriptor, iovec* pieces, int count) noexcept {
    while (count > 0) {
        const ssize_t done = ::writev(descriptor, pieces, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        auto left = static_cast<std::size_t>(done);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
}

} // namespace Vostrel::Log::detail

#endif
