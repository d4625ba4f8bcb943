// The registry's ids by the hash of their names: open addressing with linear
// probing over slots of a 32-bit hash and an id. The names themselves stay
// in StableNames; a slot whose hash matches is confirmed against its name.
// Used under the registry lock only.
#ifndef VOSTREL_LOG_NAME_INDEX_H
#define VOSTREL_LOG_NAME_INDEX_H

#include "configuration/stable_names.h"

#include <vostrel/log.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrel {

class NameIndex {
public:
    // What a name is filed under; never 0, which marks a free slot.
    static std::uint32_t hashOf(const std::string& name) noexcept;

    // The id of `name` (filed under `hash`) among `names`, or false.
    bool find(const std::string& name, std::uint32_t hash, const StableNames& names,
              ChannelId& id) const noexcept;

    // Room for one more id, the slots grown if need be; throws when memory
    // runs out, and nothing changes then.
    void reserveOneMore();
    // Files `id` under `hash`; reserveOneMore() made the room.
    void insert(std::uint32_t hash, ChannelId id) noexcept;

    // Forgets every id and frees the slots.
    void clear() noexcept;

private:
    struct Slot {
        std::uint32_t hash; // 0: free
        ChannelId id;
    };

    std::unique_ptr<Slot[]> slots_; // none until the first id
    std::size_t mask_ = 0;          // slots - 1, the slots a power of two
    std::size_t used_ = 0;
};

} // namespace Vostrel

#endif
