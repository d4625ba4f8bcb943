#include "variant_messages.h"

#include "call_site.h"

using namespace Vostrel;

using VostrelBench::somethingElseHappens;

// The loop of the declined cases around one statement.
#define VOSTREL_BENCH_MESSAGES(statement)                                                          \
    for (std::int64_t i = 0; i < count; ++i) {                                                     \
        statement << "declined message " << i;                                                     \
        somethingElseHappens();                                                                    \
    }

void logVariantDeclinedByLevel(Variant variant, const Log::Channel& channel, std::int64_t count) {
    constexpr Log::Level Verbose = Log::Level::Verbose;
    switch (variant) {
    case Variant::If:
        VOSTREL_BENCH_MESSAGES(VOSTREL_LOG_IF(Verbose, channel, i < 0));
        break;
    case Variant::EveryN:
        VOSTREL_BENCH_MESSAGES(VOSTREL_LOG_EVERY_N(Verbose, channel, INT64_MAX));
        break;
    case Variant::FirstN:
        VOSTREL_BENCH_MESSAGES(VOSTREL_LOG_FIRST_N(Verbose, channel, 1));
        break;
    case Variant::EverySeconds:
        VOSTREL_BENCH_MESSAGES(VOSTREL_LOG_EVERY_SECONDS(Verbose, channel, 1e9));
        break;
    }
}

void logVariantAtError(Variant variant, const Log::Channel& channel, std::int64_t count) {
    constexpr Log::Level Error = Log::Level::Error;
    switch (variant) {
    case Variant::If:
        VOSTREL_BENCH_MESSAGES(VOSTREL_LOG_IF(Error, channel, i < 0));
        break;
    case Variant::EveryN:
        VOSTREL_BENCH_MESSAGES(VOSTREL_LOG_EVERY_N(Error, channel, INT64_MAX));
        break;
    case Variant::FirstN:
        VOSTREL_BENCH_MESSAGES(VOSTREL_LOG_FIRST_N(Error, channel, 1));
        break;
    case Variant::EverySeconds:
        VOSTREL_BENCH_MESSAGES(VOSTREL_LOG_EVERY_SECONDS(Error, channel, 1e9));
        break;
    }
}
