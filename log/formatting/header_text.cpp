// Composition of the header text. Every field is written as a default stream
// in the classic locale would write it, so that the text can stand in for
// the insertions it replaces.
#include "formatting/header_text.h"

#include "formatting/digit_pairs.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdlib>

namespace Vostrel::Log::detail {
namespace {

// The level names padded to eight bytes, so that one fixed-size copy moves
// any of them.
struct PaddedName {
    // Seven letters at most, since the literal's NUL has to fit as well.
    char text[8];
    std::size_t size;
};
constexpr PaddedName PaddedLevelNames[5] = {
    {"Quiet", 5}, {"Error", 5}, {"Warning", 7}, {"Message", 7}, {"Verbose", 7}};

// Undecided lasts until the first query or the first explicit setting, whichever comes first.
enum Precision : int { Undecided = -1, Plain = 0, Precise = 1 };
std::atomic<int> HeaderPrecision{Undecided};

thread_local long ThreadId = 0;

} // namespace

bool preciseHeaders() noexcept {
    int precision = HeaderPrecision.load(std::memory_order_relaxed);
    if (precision != Undecided) return precision == Precise;
    const char* asked = std::getenv("VOSTREL_LOG_HEADER");
    // The match is exact and case-sensitive; any other value, or none, gives Plain.
    const int decided = asked && std::strcmp(asked, "precise") == 0 ? Precise : Plain;
    // A setting made meanwhile stands.
    HeaderPrecision.compare_exchange_strong(precision, decided, std::memory_order_relaxed);
    // Loaded again because the exchange may have lost to another thread, whose value then counts.
    return HeaderPrecision.load(std::memory_order_relaxed) == Precise;
}

void setPreciseHeaders(bool precise) noexcept {
    HeaderPrecision.store(precise ? Precise : Plain, std::memory_order_relaxed);
}

long headerThreadId() noexcept {
    if (ThreadId == 0) ThreadId = Platform::currentThreadId();
    return ThreadId;
}

// The child of a fork inherits the cached id of the thread that forked; zero makes headerThreadId
// ask again.
void forgetHeaderThreadIdAfterFork() noexcept {
    ThreadId = 0;
}

// Copies all eight bytes but advances only by the name's length, so the next piece overwrites the
// padding: after "Error" three spare bytes lie beyond the cursor. The buffer needs room for them.
void TextCursor::putLevelName(Level level) {
    if (!hasDisplayName(level)) {
        put("Level(");
        putDecimal(static_cast<std::int32_t>(level));
        put(')');
        return;
    }
    const PaddedName& name = PaddedLevelNames[static_cast<std::int32_t>(level)];
    std::memcpy(at_, name.text, sizeof name.text);
    at_ += name.size;
}

void TextCursor::putDecimal(long long value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = end;
    // Negating in unsigned arithmetic keeps the lowest long long defined, which has no positive
    // counterpart.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) put('-');
    put(first, static_cast<std::size_t>(end - first));
}

// Pads to two digits by copying a pair from the table, at offset 14 for 7. Other values are
// written in full, as a stream width is only a minimum.
void TextCursor::putTwoDigits(int value) {
    if (value >= 0 && value < 100) {
        std::memcpy(at_, DigitPairs + 2 * value, 2);
        at_ += 2;
        return;
    }
    putDecimal(value);
}

void TextCursor::putYear(int value) {
    if (value >= 1000 && value < 10000) {
        putTwoDigits(value / 100);
        putTwoDigits(value % 100);
        return;
    }
    putDecimal(value);
}

// Splits into three pairs: 1234 gives 00, 12 and 34, so the leading zeros of the microseconds
// survive.
void TextCursor::putSixDigits(int value) {
    if (value >= 0 && value < 1000000) {
        putTwoDigits(value / 10000);
        putTwoDigits(value / 100 % 100);
        putTwoDigits(value % 100);
        return;
    }
    putDecimal(value);
}

// Without a prefix there is no slash either, even for a named channel.
void composeLead(TextCursor& text, const std::string& prefix, bool named) {
    text.put('[');
    if (prefix.empty()) return;
    text.put(prefix);
    if (named) text.put('/');
}

// Prefix "app", channel "net" and Error give "[app/net Error][2024/03/07:09:05:02] ". The caller
// provides the room; nothing here checks it.
ComposedHeader composeFullHeader(char* buffer, const FullHeaderPieces& pieces) {
    const bool named = pieces.channelId != 0;
    TextCursor text(buffer);
    composeLead(text, pieces.prefix, named);
    if (named) text.put(pieces.channelName);
    if (named || !pieces.prefix.empty()) text.put(' ');
    text.putLevelName(pieces.level);
    text.put("][");
    text.putYear(pieces.time.year);
    text.put('/');
    text.putTwoDigits(pieces.time.month);
    text.put('/');
    text.putTwoDigits(pieces.time.day);
    text.put(':');
    text.putTwoDigits(pieces.time.hours);
    text.put(':');
    text.putTwoDigits(pieces.time.minutes);
    text.put(':');
    // settleShortWrite compares this offset with the bytes taken, to tell whether the seconds
    // field was reached.
    const std::size_t secondsStart = text.size();
    text.putTwoDigits(pieces.time.seconds);
    if (pieces.precise) {
        text.put('.');
        text.putSixDigits(pieces.microseconds);
        text.put(' ');
        text.putDecimal(pieces.threadId);
    }
    // The closing "] " is the last piece; a write that stops before it also earns failbit.
    const std::size_t lastPieceStart = text.size();
    text.put("] ");
    return {text.size(), secondsStart, lastPieceStart};
}

// Needs three bytes beyond the name. The closing piece is two bytes long, which
// writeShortHeaderBuffered relies on when it tests against size - 2.
std::size_t composeShortHeader(char* buffer, std::string_view channelName) {
    TextCursor text(buffer);
    text.put('[');
    text.put(channelName);
    text.put("] ");
    return text.size();
}

} // namespace Vostrel::Log::detail
