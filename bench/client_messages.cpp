#include "client_messages.h"

#include "call_site.h"

using namespace Vostrel;

using VostrelBench::somethingElseHappens;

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

void logFrameMessages(const Log::Channel& render, int thread, std::int64_t first,
                      std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        VOSTREL_LOG(Log::Level::Message, render)
            << "frame " << i << " of thread " << thread << " took " << 16.6 << " ms";
}

void logFrameWarnings(const Log::Channel& render, int thread, std::int64_t first,
                      std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        VOSTREL_LOG(Log::Level::Warning, render)
            << "frame " << i << " of thread " << thread << " took " << 16.6 << " ms";
}
