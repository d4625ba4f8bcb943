/*
 * Stamps out one loop function per variant and level, and hands them out in pairs. A caller gets a
 * pair from variantSites, then runs either function with a channel and a count. Each pass makes
 * one log statement, then calls somethingElseHappens.
 */
#include "variant_messages.h"

#include "call_site.h"

using namespace Vostrel;

using VostrelBench::somethingElseHappens;

// A call site: the loop of the declined cases around one statement.
#define VOSTREL_BENCH_SITE(name, statement)                                                        \
    void name(const Log::Channel& channel, std::int64_t count) {                                   \
        for (std::int64_t i = 0; i < count; ++i) {                                                 \
            statement << "declined message " << i;                                                 \
            somethingElseHappens();                                                                \
        }                                                                                          \
    }

namespace {

constexpr Log::Level Verbose = Log::Level::Verbose;
constexpr Log::Level Error = Log::Level::Error;

// The statement is pasted into the loop, so `i` is the loop's counter: it starts at 0 and grows,
// and i < 0 is false on every pass.
VOSTREL_BENCH_SITE(ifAtVerbose, VOSTREL_LOG_IF(Verbose, channel, i < 0))
VOSTREL_BENCH_SITE(ifAtError, VOSTREL_LOG_IF(Error, channel, i < 0))
VOSTREL_BENCH_SITE(everyNAtVerbose, VOSTREL_LOG_EVERY_N(Verbose, channel, INT64_MAX))
VOSTREL_BENCH_SITE(everyNAtError, VOSTREL_LOG_EVERY_N(Error, channel, INT64_MAX))
VOSTREL_BENCH_SITE(firstNAtVerbose, VOSTREL_LOG_FIRST_N(Verbose, channel, 1))
VOSTREL_BENCH_SITE(firstNAtError, VOSTREL_LOG_FIRST_N(Error, channel, 1))
VOSTREL_BENCH_SITE(everySecondsAtVerbose, VOSTREL_LOG_EVERY_SECONDS(Verbose, channel, 1e9))
VOSTREL_BENCH_SITE(everySecondsAtError, VOSTREL_LOG_EVERY_SECONDS(Error, channel, 1e9))

} // namespace

// Both members have the same type and are filled by position, so a swapped pair would still
// compile: Verbose goes first, Error second.
VariantSites variantSites(Variant variant) {
    switch (variant) {
    case Variant::If:
        return {ifAtVerbose, ifAtError};
    case Variant::EveryN:
        return {everyNAtVerbose, everyNAtError};
    case Variant::FirstN:
        return {firstNAtVerbose, firstNAtError};
    // Goes on to the return below the switch, which also covers a value outside the enumerators.
    case Variant::EverySeconds:
        break;
    }
    return {everySecondsAtVerbose, everySecondsAtError};
}
