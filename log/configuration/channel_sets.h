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

// The enabled set changed as the caller's calls change it, without asking
// VOSTREL_LOG_CHANNELS; channel 0 stays on.
void insertEnabled(ChannelId id);
void removeEnabled(ChannelId id);

// Both sets back to their start: every channel but 0 off, none terse. Must
// not overlap any logging.
void resetChannelSets();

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
