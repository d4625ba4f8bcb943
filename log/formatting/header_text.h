// The text of a line header, composed in a buffer: the shared work of the
// header written on a stream and of the whole lines of VOSTREL_LOG.
#ifndef VOSTREL_LOG_HEADER_TEXT_H
#define VOSTREL_LOG_HEADER_TEXT_H

#include "formatting/local_time.h"

#include <vostrel/log.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Vostrel::Log::detail {

struct FullHeaderPieces {
    const std::string& prefix;
    ChannelId channelId;
    std::string_view channelName; // unused for channel 0
    Level level;
    LocalTimeFields time;
    // The precise header's: the time's microseconds after its seconds, and
    // the thread's id ("[2026/12/18:10:26:01.123456 4242] ").
    bool precise = false;
    std::int32_t microseconds = 0;
    long threadId = 0;
};

// Whether full headers are precise: as Log::setPreciseHeader last set, else
// as VOSTREL_LOG_HEADER says (read on the first call; "precise" makes them
// so). Async-signal-safe once called a first time.
bool preciseHeaders() noexcept;
void setPreciseHeaders(bool precise) noexcept;

// The calling thread's id as the precise header and the crash description
// print it, read once a thread.
long headerThreadId() noexcept;
// In a fork child, whose one thread has an id of its own.
void forgetHeaderThreadIdAfterFork() noexcept;

// The precise pieces of a header, now: a no-op for the default header.
inline void addPrecision(FullHeaderPieces& pieces, std::int32_t microseconds) noexcept {
    if (!preciseHeaders()) return;
    pieces.precise = true;
    pieces.microseconds = microseconds;
    pieces.threadId = headerThreadId();
}

// Room a full header needs besides its prefix and channel name.
constexpr std::size_t FixedHeaderRoom = 128;

inline std::size_t fullHeaderRoom(const FullHeaderPieces& pieces) {
    return FixedHeaderRoom + pieces.prefix.size() +
           (pieces.channelId != 0 ? pieces.channelName.size() : 0);
}

// Level names beyond LevelNames read "Level(N)" rather than past the table.
inline bool hasDisplayName(Level level) {
    const auto value = static_cast<std::int32_t>(level);
    return value >= 0 && value < 5;
}

// A cursor over a buffer known to be large enough, with eight bytes to spare
// for the padded level names.
class TextCursor {
public:
    explicit TextCursor(char* start) : start_(start), at_(start) {}

    void put(char c) { *at_++ = c; }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(std::string_view text) { put(text.data(), text.size()); }
    void put(const char* text, std::size_t size) {
        // Names are mostly short: fixed-size copies, overlapping at the end,
        // save the call for them.
        if (size >= 8 && size <= 16) {
            std::memcpy(at_, text, 8);
            std::memcpy(at_ + size - 8, text + size - 8, 8);
        } else if (size >= 4 && size < 8) {
            std::memcpy(at_, text, 4);
            std::memcpy(at_ + size - 4, text + size - 4, 4);
        } else {
            std::memcpy(at_, text, size);
        }
        at_ += size;
    }
    void putLevelName(Level level);
    void putDecimal(long long value);
    // Right-adjusted in a width of 2 with fill '0', as a stream would.
    void putTwoDigits(int value);
    // As putDecimal, the common four-digit years without a loop.
    void putYear(int value);
    // Right-adjusted in a width of 6 with fill '0'.
    void putSixDigits(int value);

    std::size_t size() const { return static_cast<std::size_t>(at_ - start_); }

private:
    char* start_;
    char* at_;
};

// Where a composed full header's pieces start, for the stream road's account
// of a write that stops part-way.
struct ComposedHeader {
    std::size_t size;           // the whole header
    std::size_t secondsStart;   // the seconds field
    std::size_t lastPieceStart; // the closing "] "
};

// The pieces before the channel name: "[", the prefix and "/" where they
// belong. A header whose name cannot be had stops after them.
void composeLead(TextCursor& text, const std::string& prefix, bool named);
ComposedHeader composeFullHeader(char* buffer, const FullHeaderPieces& pieces);
// "[", the name, "] "; the buffer has room for the name and three bytes more.
std::size_t composeShortHeader(char* buffer, std::string_view channelName);

} // namespace Vostrel::Log::detail

#endif
