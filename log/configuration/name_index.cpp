/*
 * Walks from the slot a hash selects, wrapping at the end, to look a name up or to find a free
 * slot for its id. Growth is split off into reserveOneMore(), so insert() has nothing left that
 * can fail once the name is stored.
 */
#include "configuration/name_index.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace Vostrel {
namespace {

constexpr std::size_t InitialSlots = 64;

} // namespace

std::uint32_t NameIndex::hashOf(const std::string& name) noexcept {
    const std::uint64_t wide = std::hash<std::string_view>()(name);
    const auto hash = static_cast<std::uint32_t>(wide ^ (wide >> 32));
    return hash != 0 ? hash : 1;
}

bool NameIndex::find(const std::string& name, std::uint32_t hash, const StableNames& names,
                     ChannelId& id) const noexcept {
    if (!slots_) return false;
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
        const Slot slot = slots_[at];
        // Ids are never taken out singly, so a free slot ends the probe: the name is absent.
        if (slot.hash == 0) return false;
        if (slot.hash == hash && names[slot.id] == name) {
            id = slot.id;
            return true;
        }
    }
}

void NameIndex::reserveOneMore() {
    const std::size_t slots = slots_ ? mask_ + 1 : 0;
    // At most three quarters full, so that probes stay short.
    if ((used_ + 1) * 4 <= slots * 3) return;
    // With 64 slots the 49th id doubles them, since 49 * 4 = 196 exceeds 192.
    const std::size_t grown = std::max(InitialSlots, slots * 2);
    std::unique_ptr<Slot[]> old(new Slot[grown]());
    old.swap(slots_);
    mask_ = grown - 1;
    // insert() below counts each id again.
    used_ = 0;
    for (std::size_t at = 0; at < slots; ++at)
        if (old[at].hash != 0) insert(old[at].hash, old[at].id);
}

void NameIndex::insert(std::uint32_t hash, ChannelId id) noexcept {
    std::size_t at = hash & mask_;
    while (slots_[at].hash != 0)
        at = (at + 1) & mask_;
    slots_[at] = {hash, id};
    ++used_;
}

void NameIndex::clear() noexcept {
    slots_.reset();
    mask_ = 0;
    used_ = 0;
}

} // namespace Vostrel
