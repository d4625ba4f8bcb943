// The gates of VOSTREL_LOG_EVERY_N, VOSTREL_LOG_FIRST_N and
// VOSTREL_LOG_EVERY_SECONDS. Each statement owns a gate, a count or the time
// of its last line, which only these functions touch, always atomically
// (relaxed: the counts are exact, and nothing else is ordered by them). Out
// of the public header, which then needs no <atomic>: a gate is reached only
// by a statement that its level and channel let through.
//
// A gate is listed at its first use, pushed on a list without a lock, so
// that a test can bring every statement back to its start.
#include <vostrel/log.h>

#include <chrono>
#include <cstdint>

namespace Vostrel::Log::detail {
namespace {

// The gates used so far, the last first; `next` of the first one listed.
StatementGate* ListedGates = nullptr;
StatementGate ListEnd{0, nullptr};

// Lists the gate once, however many threads reach it first at once.
void listOnce(StatementGate& gate) noexcept {
    if (__atomic_load_n(&gate.next, __ATOMIC_ACQUIRE)) return;
    StatementGate* unlisted = nullptr;
    StatementGate* const claimed = &gate; // pointing at itself: being listed
    if (!__atomic_compare_exchange_n(&gate.next, &unlisted, claimed, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return;
    StatementGate* head = __atomic_load_n(&ListedGates, __ATOMIC_ACQUIRE);
    do
        __atomic_store_n(&gate.next, head ? head : &ListEnd, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&ListedGates, &head, &gate, true, __ATOMIC_RELEASE,
                                        __ATOMIC_ACQUIRE));
}

std::uint64_t countOnce(StatementGate& gate) noexcept {
    listOnce(gate);
    return __atomic_fetch_add(&gate.value, 1, __ATOMIC_RELAXED);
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

bool everyN(StatementGate& gate, std::int64_t n) noexcept {
    if (n <= 1) return true;
    return countOnce(gate) % static_cast<std::uint64_t>(n) == 0;
}

bool firstN(StatementGate& gate, std::int64_t n) noexcept {
    if (n <= 0) return false;
    const auto limit = static_cast<std::uint64_t>(n);
    // Once they are used up only read the count, so that a busy statement
    // does not keep writing a line that every thread shares.
    if (__atomic_load_n(&gate.value, __ATOMIC_RELAXED) >= limit) return false;
    return countOnce(gate) < limit;
}

// The gate holds the time of the last line plus one, so that 0 is never
// logged whatever the clock's origin.
bool intervalElapsed(StatementGate& gate, double seconds) noexcept {
    const std::int64_t interval = intervalNanoseconds(seconds);
    if (interval == 0) return true;
    listOnce(gate);
    // Monotonic: a change of the system's time neither floods nor silences.
    const auto now = static_cast<std::uint64_t>(monotonicNanoseconds()) + 1;
    std::uint64_t previous = __atomic_load_n(&gate.value, __ATOMIC_RELAXED);
    // A thread that read the clock before another moved the time on finds
    // the time ahead of its reading: not elapsed, rather than a wrap around.
    if (previous != 0 && static_cast<std::int64_t>(now - previous) < interval) return false;
    // Of the threads that find the interval over, one moves the time on.
    return __atomic_compare_exchange_n(&gate.value, &previous, now, false, __ATOMIC_RELAXED,
                                       __ATOMIC_RELAXED);
}

void resetStatementGates() noexcept {
    StatementGate* gate = __atomic_load_n(&ListedGates, __ATOMIC_ACQUIRE);
    for (; gate && gate != &ListEnd; gate = __atomic_load_n(&gate->next, __ATOMIC_ACQUIRE))
        __atomic_store_n(&gate->value, 0, __ATOMIC_RELAXED);
}

} // namespace Vostrel::Log::detail
