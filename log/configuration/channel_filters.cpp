// Per-channel switches: which channels log at all, and which get the short
// header. There is no lock: callers set channels up before several threads
// log. A channel that VOSTREL_LOG_CHANNELS names keeps the state it gives.
//
// Every message tests the sets, so each is kept as bits in place (see
// EnabledChannelWords): one load answers for any id below CoveredChannelIds,
// and for any id above that the ordered set holding the rest starts after.
// Channel 0 is enabled apart from the bits, which therefore start all zero
// and cost no memory until channels are set.
#include "configuration/channel_sets.h"
#include "configuration/environment_channels.h"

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

    // Every id out. Only the words that hold a bit are written, so that the
    // pages never set stay untouched zero pages.
    void clear() {
        for (std::size_t i = 0; i < detail::CoveredChannelIds / BitsPerWord; ++i)
            if (detail::loadRelaxed(words_ + i) != 0) storeRelaxed(words_[i], std::uint64_t{0});
        if (beyond_) beyond_->clear();
        storeRelaxed(lowestBeyond_, NothingBeyond);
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
void insertEnabled(ChannelId id) {
    if (id != 0) EnabledChannelSet.insert(id);
}
void removeEnabled(ChannelId id) {
    if (id != 0) EnabledChannelSet.remove(id);
}
void resetChannelSets() {
    EnabledChannelSet.clear();
    TerseChannelSet.clear();
}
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
    if (!detail::environmentNamesChannel(channel.id)) detail::insertEnabled(channel.id);
}

void disableChannel(const Channel& channel) {
    if (!detail::environmentNamesChannel(channel.id)) detail::removeEnabled(channel.id);
}

void addTerseChannel(const Channel& channel) {
    TerseChannelSet.insert(channel.id);
}

void removeTerseChannel(const Channel& channel) {
    TerseChannelSet.remove(channel.id);
}

} // namespace Vostrel::Log
