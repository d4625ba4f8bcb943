// What the facility's other units read of the channel registry.
#ifndef VOSTREL_LOG_CHANNEL_REGISTRY_H
#define VOSTREL_LOG_CHANNEL_REGISTRY_H

#include <cstddef>

namespace Vostrel {

// The number of names registered, read without the registry lock; 0 before
// the registry exists. Creates nothing.
std::size_t registeredNameCount() noexcept;

} // namespace Vostrel

#endif
