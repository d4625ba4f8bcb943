// Per-channel switches: which channels log at all, and which get the short
// header. Each set is created on its first insertion and never freed; there is
// no lock, so callers set channels up before several threads log.
#include <vostrel/log.h>

#include <set>

namespace Vostrel::Log {
namespace {

using ChannelSet = std::set<ChannelId>;

ChannelSet* EnabledChannelSet = nullptr;
ChannelSet* TerseChannelSet = nullptr;

bool holds(const ChannelSet* set, ChannelId id) { return set && set->find(id) != set->end(); }

void insert(ChannelSet*& set, ChannelId id) {
    if (!set) set = new ChannelSet;
    if (set->find(id) == set->end()) set->insert(id);
}

void remove(ChannelSet* set, ChannelId id) {
    if (set) set->erase(id);
}

} // namespace

bool isChannelEnabled(const Channel& channel) {
    return channel.id == 0 || holds(EnabledChannelSet, channel.id);
}

bool hasFullHeader(const Channel& channel) { return !holds(TerseChannelSet, channel.id); }

void enableChannel(const Channel& channel) {
    if (channel.id != 0) insert(EnabledChannelSet, channel.id);
}

void disableChannel(const Channel& channel) {
    if (channel.id != 0) remove(EnabledChannelSet, channel.id);
}

void addTerseChannel(const Channel& channel) { insert(TerseChannelSet, channel.id); }

void removeTerseChannel(const Channel& channel) { remove(TerseChannelSet, channel.id); }

} // namespace Vostrel::Log
