// Per-channel switches: which channels log at all, and which get the short
// header. There is no lock: callers set channels up before several threads
// log.
//
// Every message tests the sets, so each is kept as bits in place (see
// EnabledChannelWords): one load answers for any id below CoveredChannelIds,
// and for any id above that the ordered set holding the rest starts after.
// Channel 0 is enabled apart from the bits, which therefore start all zero
// and cost no memory until channels are set.
#include "configuration/channel_sets.h"

#include <vostrel/log.h>

#include <cstdint>
#include <set>

namespace Vostrel::Log {
namespace {

constexpr unsigned BitsPerWord = 64;
// The lowest id beyond the bits while the ordered set holds nothing.
constexpr ChannelId NothingBeyond = 4294967295u;

} // namespace

namespace detail {
std::uint64_t EnabledChannelWords[CoveredChannelIds / 64] = {};
ChannelId LowestEnabledBeyond = NothingBeyond;
std::uint64_t TerseChannelWords[CoveredChannelIds / 64] = {};
ChannelId LowestTerseBeyond = NothingBeyond;
} // namespace detail

namespace {

// Readers load the words atomically (detail::loadRelaxed); the one writer
// (set operations do not overlap) stores them so, and a word is never seen
// half written.
template <class T>
void storeRelaxed(T& at, T value) {
    __atomic_store_n(&at, value, __ATOMIC_RELAXED);
}

class FilterSet {
public:
    // Constant: a static initialiser elsewhere may change a set before this
    // unit's own dynamic initialisation would have run.
    constexpr FilterSet(std::uint64_t* words, ChannelId& lowestBeyond)
        : words_(words), lowestBeyond_(lowestBeyond) {}

    bool holdsBeyondBits(ChannelId id) const { return beyond_ && beyond_->count(id) != 0; }

    void insert(ChannelId id) {
        if (id < detail::CoveredChannelIds) return setBit(id, true);
        if (!beyond_) beyond_ = new std::set<ChannelId>;
        beyond_->insert(id);
        updateLowestBeyond();
    }

    void remove(ChannelId id) {
        if (id < detail::CoveredChannelIds) return setBit(id, false);
        if (beyond_ && beyond_->erase(id) != 0) updateLowestBeyond();
    }

private:
    void setBit(ChannelId id, bool present) {
        std::uint64_t& word = words_[id / BitsPerWord];
        const std::uint64_t bit = std::uint64_t{1} << (id % BitsPerWord);
        const std::uint64_t now = detail::loadRelaxed(&word);
        storeRelaxed(word, present ? now | bit : now & ~bit);
    }

    void updateLowestBeyond() {
        storeRelaxed(lowestBeyond_, beyond_->empty() ? NothingBeyond : *beyond_->begin());
    }

    std::uint64_t* const words_;
    ChannelId& lowestBeyond_;
    std::set<ChannelId>* beyond_ = nullptr; // ids at or above CoveredChannelIds
};

FilterSet EnabledChannelSet(detail::EnabledChannelWords, detail::LowestEnabledBeyond);
FilterSet TerseChannelSet(detail::TerseChannelWords, detail::LowestTerseBeyond);

} // namespace

namespace detail {
bool enabledBeyondBits(ChannelId id) {
    return EnabledChannelSet.holdsBeyondBits(id);
}
bool terseBeyondBits(ChannelId id) {
    return TerseChannelSet.holdsBeyondBits(id);
}
} // namespace detail

bool isChannelEnabled(const Channel& channel) {
    return detail::channelEnabled(channel.id);
}

bool hasFullHeader(const Channel& channel) {
    return !detail::channelTerse(channel.id);
}

void enableChannel(const Channel& channel) {
    if (channel.id != 0) EnabledChannelSet.insert(channel.id);
}

void disableChannel(const Channel& channel) {
    if (channel.id != 0) EnabledChannelSet.remove(channel.id);
}

void addTerseChannel(const Channel& channel) {
    TerseChannelSet.insert(channel.id);
}

void removeTerseChannel(const Channel& channel) {
    TerseChannelSet.remove(channel.id);
}

} // namespace Vostrel::Log
