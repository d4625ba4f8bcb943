#include "output/write_whole.h"

namespace Vostrel::Log::detail {
namespace {

// Moves past `done` bytes of the pieces, and past the pieces they finish.
void consume(iovec*& pieces, int& count, std::size_t done) noexcept {
    while (count > 0 && done >= pieces->iov_len) {
        done -= pieces->iov_len;
        ++pieces;
        --count;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
        pieces->iov_len -= done;
    }
}

} // namespace

void writevWhole(int descriptor, iovec* pieces, int count) noexcept {
    QuietBrokenOutput quiet(writeMayRaiseNow(descriptor));
    consume(pieces, count, 0); // empty pieces in front
    while (count > 0) {
        const ssize_t done = ::writev(descriptor, pieces, count);
        if (done > 0) {
            consume(pieces, count, static_cast<std::size_t>(done));
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else {
            if (done < 0) quiet.writeFailed(errno);
            return;
        }
    }
}

} // namespace Vostrel::Log::detail
