// The count of dropped lines and the note on standard error
// (dropped_lines.h).
#include "output/dropped_lines.h"

#include "output/write_whole.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace Vostrel::Log::detail {
namespace {

std::atomic<std::uint64_t> Dropped{0};

// Written in a signal handler too: no strerror, no allocation.
const char* reasonText(int reason) noexcept {
    switch (reason) {
    case ENOMEM:
        return "no memory for them";
    case ENOSPC:
        return "no space left on device";
    case EBADF:
        return "the descriptor is closed";
    default:
        return "an error of the output";
    }
}

// "Vostrel::Log Error 1 line dropped: no memory for them; counting until
// writing resumes"
void sayDroppingBegan(std::uint64_t count, int reason) noexcept {
    const char* const lines = count == 1 ? " line dropped: " : " lines dropped: ";
    char digits[20];
    std::size_t first = sizeof digits;
    do {
        digits[--first] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    static const char Lead[] = "Vostrel::Log Error ";
    const char* const why = reasonText(reason);
    static const char Tail[] = "; counting until writing resumes\n";
    const auto piece = [](const char* text, std::size_t size) {
        return iovec{const_cast<char*>(text), size};
    };
    iovec pieces[5] = {piece(Lead, sizeof Lead - 1), piece(digits + first, sizeof digits - first),
                       piece(lines, std::strlen(lines)), piece(why, std::strlen(why)),
                       piece(Tail, sizeof Tail - 1)};
    writevWhole(STDERR_FILENO, pieces, 5);
}

} // namespace

void noteLinesDropped(std::size_t count, int reason) noexcept {
    if (count == 0) return;
    const int savedErrno = errno;
    if (Dropped.fetch_add(count) == 0) sayDroppingBegan(count, reason);
    errno = savedErrno;
}

} // namespace Vostrel::Log::detail
