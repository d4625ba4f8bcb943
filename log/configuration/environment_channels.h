// VOSTREL_LOG_CHANNELS: channels switched on and off from the environment,
// by name, as their names are registered.
#ifndef VOSTREL_LOG_ENVIRONMENT_CHANNELS_H
#define VOSTREL_LOG_ENVIRONMENT_CHANNELS_H

#include <vostrel/log.h>

#include <string>

namespace Vostrel::Log::detail {

// Reads the variable, the first time only: at the facility's first use of
// it (the first Log::level() or the first registration), so that a later
// change of the environment changes nothing.
void readEnvironmentChannels();

// Enables or disables the channel that `name` has just been registered as,
// where the variable says so. The registry calls it while it holds its lock.
void applyEnvironmentChannels(ChannelId id, const std::string& name);

// Whether the variable names the channel `id` is registered as, enabled or
// as "-name": then its word is the last, whatever enableChannel and
// disableChannel say. "*" names no channel.
bool environmentNamesChannel(ChannelId id);

// Forgets what the variable said, so that the next use reads it again.
// Must not overlap any other use of the facility.
void resetEnvironmentChannels() noexcept;

} // namespace Vostrel::Log::detail

#endif
