// The gates of VOSTREL_LOG_EVERY_N, VOSTREL_LOG_FIRST_N and
// VOSTREL_LOG_EVERY_SECONDS. Each statement owns a plain integer, a count or
// the time of its last line, which only these functions touch, always
// atomically (relaxed: the counts are exact, and nothing else is ordered by
// them). Out of the public header, which then needs no <atomic>: a gate is
// reached only by a statement that its level and channel let through.
#include <vostrel/log.h>

#include <chrono>
#include <cstdint>

namespace Vostrel::Log::detail {
namespace {

std::uint64_t countOnce(std::uint64_t& count) noexcept {
    return __atomic_fetch_add(&count, 1, __ATOMIC_RELAXED);
}

std::int64_t monotonicNanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// `seconds` in nanoseconds, 0 for no interval; one beyond what the clock
// counts never ends.
std::int64_t intervalNanoseconds(double seconds) noexcept {
    if (!(seconds > 0)) return 0;
    constexpr double Longest = 9.2e18; // just below INT64_MAX, which a double cannot hold
    const double nanoseconds = seconds * 1e9;
    return nanoseconds >= Longest ? INT64_MAX : static_cast<std::int64_t>(nanoseconds);
}

} // namespace

bool everyN(std::uint64_t& count, std::int64_t n) noexcept {
    if (n <= 1) return true;
    return countOnce(count) % static_cast<std::uint64_t>(n) == 0;
}

bool firstN(std::uint64_t& count, std::int64_t n) noexcept {
    if (n <= 0) return false;
    const auto limit = static_cast<std::uint64_t>(n);
    // Once they are used up only read the count, so that a busy statement
    // does not keep writing a line that every thread shares.
    if (__atomic_load_n(&count, __ATOMIC_RELAXED) >= limit) return false;
    return countOnce(count) < limit;
}

bool intervalElapsed(std::int64_t& last, double seconds) noexcept {
    const std::int64_t interval = intervalNanoseconds(seconds);
    if (interval == 0) return true;
    // Monotonic: a change of the system's time neither floods nor silences.
    const std::int64_t now = monotonicNanoseconds();
    std::int64_t previous = __atomic_load_n(&last, __ATOMIC_RELAXED);
    if (previous != NeverLogged && now - previous < interval) return false;
    // Of the threads that find the interval over, one moves the time on.
    return __atomic_compare_exchange_n(&last, &previous, now, false, __ATOMIC_RELAXED,
                                       __ATOMIC_RELAXED);
}

} // namespace Vostrel::Log::detail
