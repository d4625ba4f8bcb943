// The enabled and terse channel sets as the facility's own units test them:
// the bits inline, the ordered set of the ids beyond the bits through a call.
#ifndef VOSTREL_LOG_CHANNEL_SETS_H
#define VOSTREL_LOG_CHANNEL_SETS_H

#include <vostrel/log.h>

#include <cstdint>

namespace Vostrel::Log::detail {

// The terse channels, laid out as the enabled ones.
extern std::uint64_t TerseChannelWords[CoveredChannelIds / 64];
extern ChannelId LowestTerseBeyond;

// Whether the ordered part of the set holds `id`.
bool enabledBeyondBits(ChannelId id);
bool terseBeyondBits(ChannelId id);

inline bool channelEnabled(ChannelId id) {
    const BitsAnswer answer = enabledAnswer(id);
    if (answer == BitsAnswer::AskTheSet) return enabledBeyondBits(id);
    return answer == BitsAnswer::Yes;
}

inline bool channelTerse(ChannelId id) {
    const BitsAnswer answer = bitsAnswer(TerseChannelWords, LowestTerseBeyond, id);
    if (answer == BitsAnswer::AskTheSet) return terseBeyondBits(id);
    return answer == BitsAnswer::Yes;
}

} // namespace Vostrel::Log::detail

#endif
