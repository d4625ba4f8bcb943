// What Header and the lines of VOSTREL_LOG share after the decision
// (detail::messagePasses, in the public header): the form, the registry and
// the output.
#ifndef VOSTREL_LOG_HEADER_DECISION_H
#define VOSTREL_LOG_HEADER_DECISION_H

#include "configuration/channel_sets.h"
#include "process_state.h"

#include <vostrel/log.h>

namespace Vostrel::Log::detail {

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
