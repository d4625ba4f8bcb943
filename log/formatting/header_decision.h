// The decision every message starts with, shared by Header and by the lines
// of VOSTREL_LOG: the level test, the channel test, and the form.
#ifndef VOSTREL_LOG_HEADER_DECISION_H
#define VOSTREL_LOG_HEADER_DECISION_H

#include "configuration/channel_sets.h"
#include "process_state.h"

#include <vostrel/log.h>

namespace Vostrel::Log::detail {

// The current level as Log::level gives it, without the call once it is set.
inline Level currentLevel() {
    const std::int32_t stored = storedLevel();
    if (stored != static_cast<std::int32_t>(Level::Unset)) return static_cast<Level>(stored);
    return level();
}

// The level test, then the channel test (isChannelEnabled, without the call
// for the ids that the bits answer for).
inline bool messagePasses(Level messageLevel, const Channel& channel) {
    if (messageLevel > currentLevel()) return false;
    return channelEnabled(channel.id);
}

// hasFullHeader, without the call for the ids that the bits answer for.
inline bool takesFullHeader(const Channel& channel) {
    return !channelTerse(channel.id);
}

// ChannelRegistry::instance, without the call once the registry exists.
inline ChannelRegistry& registry() {
    ChannelRegistry* existing = RegistryPointer.load(std::memory_order_acquire);
    return existing ? *existing : *ChannelRegistry::instance();
}

// The first-use resolution of the output, as Log::stream makes it, for a line
// that does not write through the stream.
inline void settleOutput() {
    if (!CurrentStream.load(std::memory_order_acquire) &&
        !OwnedFileStream.load(std::memory_order_acquire))
        stream();
}

} // namespace Vostrel::Log::detail

#endif
