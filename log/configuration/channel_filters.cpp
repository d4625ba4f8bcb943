// Per-channel switches: which channels log at all, and which get the short
// header. Each set is created on its first insertion and never freed; there is
// no lock, so callers set channels up before several threads log.
//
// Every message tests both sets, so each set carries a bit mirror of its low
// ids: for those a test is one load, not a walk down the tree. The set stays
// the record; a bit changes only after the set did.
#include <vostrel/log.h>

#include <cstdint>
#include <set>

namespace Vostrel::Log {
namespace {

using ChannelSet = std::set<ChannelId>;

constexpr ChannelId MirroredIds = detail::MirroredChannelIds;
constexpr unsigned BitsPerWord = 64;

struct FilterSet {
    ChannelSet* set;
    std::uint64_t* low;
};

} // namespace

namespace detail {
// Read inline by VOSTREL_LOG and by the line header.
std::uint64_t EnabledLowIds[MirroredChannelIds / 64] = {};
// Read inline by the line header.
std::uint64_t TerseLowIds[MirroredChannelIds / 64] = {};
} // namespace detail

namespace {
FilterSet EnabledChannelSet{nullptr, detail::EnabledLowIds};
FilterSet TerseChannelSet{nullptr, detail::TerseLowIds};

bool holds(const FilterSet& filter, ChannelId id) {
    if (id < MirroredIds) return detail::mirrorHolds(filter.low, id);
    return filter.set && filter.set->find(id) != filter.set->end();
}

void mirror(FilterSet& filter, ChannelId id, bool present) {
    if (id >= MirroredIds) return;
    const std::uint64_t bit = std::uint64_t{1} << (id % BitsPerWord);
    if (present)
        filter.low[id / BitsPerWord] |= bit;
    else
        filter.low[id / BitsPerWord] &= ~bit;
}

void insert(FilterSet& filter, ChannelId id) {
    if (!filter.set) filter.set = new ChannelSet;
    if (filter.set->find(id) == filter.set->end()) filter.set->insert(id);
    mirror(filter, id, true);
}

void remove(FilterSet& filter, ChannelId id) {
    if (!filter.set) return;
    filter.set->erase(id);
    mirror(filter, id, false);
}

} // namespace

bool isChannelEnabled(const Channel& channel) {
    return channel.id == 0 || holds(EnabledChannelSet, channel.id);
}

bool hasFullHeader(const Channel& channel) {
    return !holds(TerseChannelSet, channel.id);
}

void enableChannel(const Channel& channel) {
    if (channel.id != 0) insert(EnabledChannelSet, channel.id);
}

void disableChannel(const Channel& channel) {
    if (channel.id != 0) remove(EnabledChannelSet, channel.id);
}

void addTerseChannel(const Channel& channel) {
    insert(TerseChannelSet, channel.id);
}

void removeTerseChannel(const Channel& channel) {
    remove(TerseChannelSet, channel.id);
}

} // namespace Vostrel::Log
