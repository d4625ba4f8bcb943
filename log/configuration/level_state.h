// The stored level's own state, for the facility's units beyond level.cpp.
#ifndef VOSTREL_LOG_LEVEL_STATE_H
#define VOSTREL_LOG_LEVEL_STATE_H

namespace Vostrel::Log::detail {

// Back to Unset, so that the next use reads VOSTREL_LOG_LEVEL again (and
// may report it again). Must not overlap any other use of the level.
void resetLevel() noexcept;

} // namespace Vostrel::Log::detail

#endif
