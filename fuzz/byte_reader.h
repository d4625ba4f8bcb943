// Decodes a fuzzer's input into small values; an exhausted input reads as
// zeros, so every byte string is a valid program.
#ifndef VOSTREL_FUZZ_BYTE_READER_H
#define VOSTREL_FUZZ_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}

    bool empty() const { return at_ == end_; }
    std::uint8_t byte() { return at_ == end_ ? 0 : *at_++; }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | byte();
        return value;
    }
    // A length byte (capped) and that many bytes.
    std::string text(std::size_t maxSize) {
        std::size_t size = byte() % (maxSize + 1);
        std::string out;
        while (size-- > 0 && !empty())
            out += static_cast<char>(byte());
        return out;
    }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

// A failed check: report it and crash, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif
