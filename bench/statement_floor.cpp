/*
 * Composes one stamped log line per request number in memory and puts the ticks each one took into
 * the caller's array. A line is built from a cached header and written to a ring, both
 * thread-local, so concurrent callers never write into each other's lines.
 */
#include "statement_floor.h"

#include "statement_clock.h"

#include "formatting/number_format.h"

#include <time.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace VostrelBench {

namespace {

// A line never wraps: it starts below RingBytes, and the room past that
// takes the longest one.
constexpr std::size_t RingBytes = std::size_t{1} << 16;
constexpr std::size_t LongestLine = 256;

struct Ring {
    std::atomic<std::uint64_t> published{0}; // bytes written in all, read by no one here
    std::size_t at = 0;
    char bytes[RingBytes + LongestLine];
};

struct HeaderOfSecond {
    // Starts at a value the current time does not have, so a thread's first line composes its
    // header.
    std::int64_t second = -1;
    std::size_t size = 0;
    char text[64];
};

thread_local Ring ThreadRing;
thread_local HeaderOfSecond ThreadHeader;

__attribute__((noinline)) void composeHeader(HeaderOfSecond& header, std::int64_t second) {
    const time_t seconds = static_cast<time_t>(second);
    tm local{};
    localtime_r(&seconds, &local);
    const int size =
        std::snprintf(header.text, sizeof header.text,
                      "[render Message][%04d/%02d/%02d:%02d:%02d:%02d] ", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    header.size = size > 0 ? static_cast<std::size_t>(size) : 0;
    header.second = second;
}

char* put(char* out, const char* text, std::size_t size) {
    std::memcpy(out, text, size);
    return out + size;
}

__attribute__((noinline)) void logRequestTime(std::int64_t request, double took) noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    HeaderOfSecond& header = ThreadHeader;
    if (now.tv_sec != header.second) composeHeader(header, now.tv_sec);

    Ring& ring = ThreadRing;
    char* const start = ring.bytes + ring.at;
    const std::int64_t stamp = static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    std::memcpy(start, &stamp, sizeof stamp);
    char* out = put(start + sizeof stamp, header.text, header.size);
    out = put(out, "request ", 8);
    // An int64 takes at most 20 characters, sign included, so the 24 offered always suffice and
    // the error code needs no test.
    out = std::to_chars(out, out + 24, request).ptr;
    out = put(out, " took ", 6);
    out = Vostrel::Log::detail::formatDouble(out, took);
    out = put(out, " ms\n", 4);

    const auto size = static_cast<std::size_t>(out - start);
    // Keeps `at` below RingBytes: an 80-byte line at 65500 ends at 65580, in the spare room, and
    // the next one starts at 0.
    ring.at = ring.at + size < RingBytes ? ring.at + size : 0;
    // Only the owning thread stores here, so a relaxed load and an add do without an atomic
    // read-modify-write; the release keeps the line's bytes ahead of the count.
    ring.published.store(ring.published.load(std::memory_order_relaxed) + size,
                         std::memory_order_release);
}

} // namespace

void timeFloorRequestTimes(std::uint64_t* ticks, std::int64_t count, double took) {
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint64_t start = readTicks();
        logRequestTime(i, took);
        ticks[i] = ticksBetween(start, readTicks());
    }
}

} // namespace VostrelBench
