// Call sites of the variants of VOSTREL_LOG (_IF, _EVERY_N, _FIRST_N,
// _EVERY_SECONDS), in a shared library of their own like VOSTREL_LOG's in
// client_messages.h, and apart from it, so that adding them moves none of
// VOSTREL_LOG's call sites. Each variant is set so that its own test holds
// every message back.
#ifndef VOSTREL_BENCH_VARIANT_MESSAGES_H
#define VOSTREL_BENCH_VARIANT_MESSAGES_H

#include <vostrel/log.h>

#include <cstdint>

#define VOSTREL_BENCH_VARIANTS_API __attribute__((visibility("default")))

enum class Variant { If, EveryN, FirstN, EverySeconds };

// `count` messages of one variant, each call site a function of its own, as
// VOSTREL_LOG's are, so that no two share a loop's placement.
using VariantMessages = void (*)(const Vostrel::Log::Channel& channel, std::int64_t count);
struct VariantSites {
    // Verbose messages: declined by the level alone.
    VariantMessages declinedByLevel;
    // Error messages: declined by a channel that is off; on one that is on,
    // held back by the variant's own test (after the first message, for the
    // counted ones).
    VariantMessages atError;
};
VOSTREL_BENCH_VARIANTS_API VariantSites variantSites(Variant variant);

#endif
