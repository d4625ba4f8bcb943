// The count of dropped lines and what standard error hears of it
// (dropped_lines.h).
#include "output/dropped_lines.h"

#include "output/write_whole.h"
#include "services/crash_text.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace Vostrel::Log::detail {
namespace {

// While lines are being dropped: on which descriptor (-1: for want of
// memory, any), why, and how many since it began.
std::atomic<bool> Dropping{false};
std::atomic<int> DroppingOn{-1};
std::atomic<int> Reason{0};
std::atomic<std::uint64_t> Dropped{0};

// strerror's text is not to be had in a signal handler.
const char* reasonText(int reason) noexcept {
    switch (reason) {
    case ENOSPC:
        return "no space left on device";
    case EDQUOT:
        return "disk quota exceeded";
    case EFBIG:
        return "file size limit reached";
    case EPIPE:
        return "the reader has gone";
    case EBADF:
        return "the descriptor is closed";
    case ENOMEM:
        return "no memory for them";
    case EAGAIN:
        return "the output takes nothing";
    case EIO:
        return "input/output error";
    default:
        return nullptr;
    }
}

// A note composed on the stack, cut short rather than overrun.
class Note {
public:
    void put(const char* text) noexcept { text_.put(text); }
    void putDecimal(std::uint64_t value) noexcept { text_.putDecimal(value); }
    void putReason(int reason) noexcept {
        if (const char* text = reasonText(reason)) return put(text);
        put("error ");
        putDecimal(static_cast<std::uint64_t>(reason));
    }
    // With its line end, for which room is kept.
    void writeToStandardError() noexcept {
        buffer_[text_.size()] = '\n';
        writeNote(STDERR_FILENO, buffer_, text_.size() + 1);
    }

private:
    char buffer_[160];
    CrashText text_{buffer_, sizeof buffer_ - 1};
};

// "Vostrel::Log Error 12 lines dropped: no space left on device; counting
// until writing resumes"
void sayDroppingBegan(std::uint64_t count, int reason) noexcept {
    Note note;
    note.put("Vostrel::Log Error ");
    note.putDecimal(count);
    note.put(count == 1 ? " line dropped: " : " lines dropped: ");
    note.putReason(reason);
    note.put("; counting until writing resumes");
    note.writeToStandardError();
}

// "Vostrel::Log Error writing resumed after 5312 lines dropped: no space
// left on device"
void sayWritingResumed(std::uint64_t count, int reason) noexcept {
    Note note;
    note.put("Vostrel::Log Error writing resumed after ");
    note.putDecimal(count);
    note.put(count == 1 ? " line dropped: " : " lines dropped: ");
    note.putReason(reason);
    note.writeToStandardError();
}

} // namespace

void noteLinesDroppedOn(int descriptor, std::size_t count, int reason) noexcept {
    if (count == 0) return;
    const int savedErrno = errno;
    Dropped.fetch_add(count);
    bool was = false;
    if (Dropping.compare_exchange_strong(was, true)) {
        DroppingOn.store(descriptor);
        Reason.store(reason);
        sayDroppingBegan(count, reason);
    }
    errno = savedErrno;
}

void noteLinesDropped(std::size_t count, int reason) noexcept {
    noteLinesDroppedOn(-1, count, reason);
}

void noteWritingResumed(int descriptor) noexcept {
    if (!Dropping.load(std::memory_order_relaxed)) return;
    const int on = DroppingOn.load();
    if (on >= 0 && on != descriptor) return;
    bool was = true;
    if (!Dropping.compare_exchange_strong(was, false)) return;
    const int savedErrno = errno;
    sayWritingResumed(Dropped.exchange(0), Reason.load());
    errno = savedErrno;
}

} // namespace Vostrel::Log::detail
