// Text composed in a signal handler: a fixed buffer, filled without
// allocation, locale or stdio, cut short (never overrun) when it is full.
#ifndef VOSTREL_LOG_SERVICES_CRASH_TEXT_H
#define VOSTREL_LOG_SERVICES_CRASH_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vostrel::Log::detail {

class CrashText {
public:
    CrashText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void put(const char* text, std::size_t size) noexcept {
        if (size > capacity_ - size_) size = capacity_ - size_;
        std::memcpy(buffer_ + size_, text, size);
        size_ += size;
    }
    void put(const char* text) noexcept { put(text, std::strlen(text)); }
    void put(char c) noexcept { put(&c, 1); }
    void putDecimal(std::uint64_t value) noexcept {
        char digits[20];
        std::size_t first = sizeof digits;
        do {
            digits[--first] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        put(digits + first, sizeof digits - first);
    }
    // "0x" and the hexadecimal digits, at least `width` of them.
    void putHex(std::uintptr_t value, std::size_t width = 1) noexcept {
        char digits[2 * sizeof value];
        std::size_t first = sizeof digits;
        do {
            digits[--first] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        while (first > 0 && sizeof digits - first < width)
            digits[--first] = '0';
        put("0x", 2);
        put(digits + first, sizeof digits - first);
    }

    // Room left, and where it starts, for a piece composed in place.
    char* end() noexcept { return buffer_ + size_; }
    std::size_t room() const noexcept { return capacity_ - size_; }
    void advance(std::size_t size) noexcept { size_ += size < room() ? size : room(); }

    const char* data() const noexcept { return buffer_; }
    std::size_t size() const noexcept { return size_; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

} // namespace Vostrel::Log::detail

#endif
