// One reading of the system clock for a line. Where the processor has a
// counter that the kernel keeps its own clock by (Platform::processorCounter),
// the system clock is read once a second, by whichever thread first finds the
// second over, and a reading in between is that reading carried forward by
// the counter: a counter read and a multiplication instead of a vDSO call.
// Re-basing every second keeps what the system clock says, steps and all,
// within a second, and so libfaketime's fakes too, which fake the system
// clock but not the counter. The counter's rate is the system clock's own
// advance between two bases, so that a clock the kernel slews is followed,
// and a carried reading never passes the end of its base's second: every
// second's first reading is the system clock's. Elsewhere, and whenever the
// base is being replaced, the reading is clock_gettime's.
#include "services/wall_clock.h"

#include "platform/platform.h"
#include "services/fences.h"

#include <time.h>

#include <atomic>

namespace Vostrel::Log::detail {
namespace {

constexpr std::int64_t NanosecondsPerSecond = 1000 * 1000 * 1000;
// Products of ticks and the scale take 96 bits.
__extension__ typedef unsigned __int128 Wide;
// Fixed point of the nanoseconds per tick.
constexpr int ScaleShift = 32;
// The first base, before any rate is known, is kept this many ticks (about a
// millisecond at the counters' gigahertz) so that the second one measures one.
constexpr std::uint64_t MeasuringTicks = std::uint64_t{1} << 22;
// A rate that moved by more than this share since the last base is a step of
// the clock, not its rate (a slewing kernel moves it by 500 ppm at most): the
// rate found before is kept.
constexpr std::uint64_t StepShare = 1000;
// The most ticks between the two counter readings around one of the clock's
// (some 20 microseconds at the counters' gigahertz).
constexpr std::uint64_t TogetherTicks = std::uint64_t{1} << 16;

// The base: one reading of the system clock and the counter's at that moment,
// replaced under a sequence number that is odd while one thread writes it.
// All of it in one cache line, written once a second.
struct alignas(64) ClockBase {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint64_t> counter{0};
    std::atomic<std::int64_t> nanoseconds{0}; // the system clock, since the epoch
    std::atomic<std::uint64_t> secondEnds{0}; // the counter at the end of its second
    std::atomic<std::uint64_t> scale{0};      // nanoseconds per tick << ScaleShift; 0: unknown
};
ClockBase Base;

// Whether the counter is used, asked once: 0 not asked yet, 1 yes, 2 no. Two
// threads that ask at once find the same answer.
std::atomic<int> CounterState{0};
std::atomic<std::uint64_t> KnownScale{0};

bool counterTrusted() noexcept {
    return CounterState.load(std::memory_order_acquire) == 1;
}

} // namespace

void decideOnTheCounter() noexcept {
    int state = CounterState.load(std::memory_order_acquire);
    if (state != 0) return;
    const Platform::ProcessorCounter counter = Platform::processorCounter();
    if (counter.frequency != 0)
        KnownScale.store((static_cast<Wide>(NanosecondsPerSecond) << ScaleShift) /
                             counter.frequency,
                         std::memory_order_relaxed);
    state = counter.trusted ? 1 : 2;
    CounterState.store(state, std::memory_order_release);
}

namespace {

WallClockReading fromNanoseconds(std::int64_t nanoseconds) noexcept {
    std::int64_t seconds = nanoseconds / NanosecondsPerSecond;
    std::int64_t rest = nanoseconds % NanosecondsPerSecond;
    if (rest < 0) {
        --seconds;
        rest += NanosecondsPerSecond;
    }
    return {seconds, static_cast<std::int32_t>(rest / 1000)};
}

std::int64_t systemNanoseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NanosecondsPerSecond + now.tv_nsec;
}

// The rate from the last base to this one, or the last one's where the clock
// stepped in between.
std::uint64_t measuredScale(std::uint64_t lastCounter, std::int64_t lastNanoseconds,
                            std::uint64_t lastScale, std::uint64_t counter,
                            std::int64_t nanoseconds) noexcept {
    const std::uint64_t known = KnownScale.load(std::memory_order_relaxed);
    if (known != 0) return known;
    if (lastCounter == 0 || counter <= lastCounter || nanoseconds <= lastNanoseconds)
        return lastScale;
    const std::uint64_t scale = static_cast<std::uint64_t>(
        (static_cast<Wide>(nanoseconds - lastNanoseconds) << ScaleShift) / (counter - lastCounter));
    if (lastScale == 0) return scale;
    const std::uint64_t change = scale > lastScale ? scale - lastScale : lastScale - scale;
    return change > lastScale / StepShare ? lastScale : scale;
}

// The system clock and the counter at one moment: the counter read on either
// side of the clock, a few tries, until the two readings are close enough to
// stand for the moment (a thread preempted in between is not).
bool readTogether(std::uint64_t& counter, std::int64_t& nanoseconds) noexcept {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t before = Platform::readProcessorCounter();
        nanoseconds = systemNanoseconds();
        const std::uint64_t after = Platform::readProcessorCounter();
        if (after >= before && after - before <= TogetherTicks) {
            counter = before + (after - before) / 2;
            return true;
        }
    }
    return false;
}

// A new base from the system clock, written by the one thread that turned
// `seen` odd; any other finds it odd or changed and reads the system clock.
WallClockReading rebase(std::uint32_t seen) noexcept {
    if ((seen & 1u) != 0 ||
        !Base.sequence.compare_exchange_strong(seen, seen + 1, std::memory_order_acquire))
        return fromNanoseconds(systemNanoseconds());
    std::uint64_t counter = 0;
    std::int64_t nanoseconds = 0;
    if (!readTogether(counter, nanoseconds)) {
        // Kept from running for longer than a base may be off: the base as it was.
        Base.sequence.store(seen + 2, std::memory_order_release);
        return fromNanoseconds(nanoseconds);
    }

    const std::uint64_t scale =
        measuredScale(Base.counter.load(std::memory_order_relaxed),
                      Base.nanoseconds.load(std::memory_order_relaxed),
                      Base.scale.load(std::memory_order_relaxed), counter, nanoseconds);
    std::uint64_t secondEnds = counter + MeasuringTicks;
    if (scale != 0) {
        std::int64_t intoSecond = nanoseconds % NanosecondsPerSecond;
        if (intoSecond < 0) intoSecond += NanosecondsPerSecond;
        secondEnds =
            counter +
            static_cast<std::uint64_t>(
                (static_cast<Wide>(NanosecondsPerSecond - intoSecond) << ScaleShift) / scale);
    }
    Base.counter.store(counter, std::memory_order_relaxed);
    Base.nanoseconds.store(nanoseconds, std::memory_order_relaxed);
    Base.secondEnds.store(secondEnds, std::memory_order_relaxed);
    Base.scale.store(scale, std::memory_order_relaxed);
    Base.sequence.store(seen + 2, std::memory_order_release);
    return fromNanoseconds(nanoseconds);
}

} // namespace

WallClockReading readWallClock() noexcept {
    if (!counterTrusted()) return fromNanoseconds(systemNanoseconds());
    const std::uint64_t now = Platform::readProcessorCounter();
    const std::uint32_t seen = Base.sequence.load(std::memory_order_acquire);
    const std::uint64_t counter = Base.counter.load(std::memory_order_relaxed);
    const std::int64_t nanoseconds = Base.nanoseconds.load(std::memory_order_relaxed);
    const std::uint64_t secondEnds = Base.secondEnds.load(std::memory_order_relaxed);
    const std::uint64_t scale = Base.scale.load(std::memory_order_relaxed);
    fence(std::memory_order_acquire);
    if ((seen & 1u) != 0 || Base.sequence.load(std::memory_order_relaxed) != seen)
        return fromNanoseconds(systemNanoseconds());
    if (now >= secondEnds) return rebase(seen);
    // A base newer than this thread's counter reading, or no rate yet.
    if (now < counter || scale == 0) return fromNanoseconds(systemNanoseconds());
    const auto carried =
        static_cast<std::int64_t>((static_cast<Wide>(now - counter) * scale) >> ScaleShift);
    return fromNanoseconds(nanoseconds + carried);
}

void forgetClockBaseAfterFork() noexcept {
    // A thread of the parent may have been writing it: the child's first
    // reading makes a new one, its rate measured afresh.
    Base.counter.store(0, std::memory_order_relaxed);
    Base.secondEnds.store(0, std::memory_order_relaxed);
    Base.scale.store(0, std::memory_order_relaxed);
    Base.sequence.store(0, std::memory_order_release);
}

} // namespace Vostrel::Log::detail
