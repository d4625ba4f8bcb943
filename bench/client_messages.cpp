#include "client_messages.h"

using namespace Vostrel;

namespace {
// Real code around a log statement writes memory; without this the compiler
// would test the level once and drop the whole loop.
inline void somethingElseHappens() {
    asm volatile("" ::: "memory");
}
} // namespace

void logDeclinedByLevel(const Log::Channel& channel, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        VOSTREL_LOG(Log::Level::Verbose, channel) << "declined message " << i;
        somethingElseHappens();
    }
}

void logDeclinedByChannel(const Log::Channel& channel, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        VOSTREL_LOG(Log::Level::Error, channel) << "declined message " << i;
        somethingElseHappens();
    }
}
