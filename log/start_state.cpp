// The facility's configuration brought back to its start, for the test kit:
// each layer's reset, and the output as it stands.
#include "configuration/channel_sets.h"
#include "configuration/environment_channels.h"
#include "configuration/level_state.h"
#include "process_state.h"

#include <vostrel/log.h>

namespace Vostrel::Log::detail {

void restoreStartState() {
    resetLevel();
    resetChannelSets();
    resetEnvironmentChannels();
    resetStatementGates();
}

std::ostream* callerStream() {
    stream();
    return CurrentStream.load(std::memory_order_acquire);
}

} // namespace Vostrel::Log::detail
