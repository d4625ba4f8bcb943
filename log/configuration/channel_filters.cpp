// Per-channel switches: which channels log at all, and which get the short
// header. There is no lock: callers set channels up before several threads
// log.
//
// Every message tests the sets, so each is kept as bits (see
// EnabledChannelBits): one load answers for any id below the bits' end, and
// for any id between the end and the lowest id of the ordered set that holds
// the rest. Inserting a registered id (ids are dense) or one below 65536
// grows the bits to it, so the ordered set only gets ids that no name held
// when they were inserted. Bits that grow are copied and published anew; the
// old ones stay, since a thread may still be reading them, and a set is never
// freed anyway.
#include "configuration/channel_registry.h"
#include "configuration/channel_sets.h"

#include <vostrel/log.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>

namespace Vostrel::Log {
namespace {

constexpr unsigned BitsPerWord = 64;
// The high half of word 0 while the ordered set holds nothing.
constexpr ChannelId NothingBeyond = 4294967295u;
// The bits always cover this many ids, registered or not.
constexpr std::size_t LeastCoveredIds = std::size_t{1} << 16;
// 1024 ids before the first growth.
constexpr std::uint32_t InitialWords = 16;

constexpr std::uint64_t headOf(std::uint32_t words, ChannelId lowestBeyond) {
    return std::uint64_t{lowestBeyond} << 32 | words;
}

std::uint64_t InitialEnabled[1 + InitialWords] = {headOf(InitialWords, NothingBeyond), 1};
std::uint64_t InitialTerse[1 + InitialWords] = {headOf(InitialWords, NothingBeyond)};

} // namespace

namespace detail {
const std::uint64_t* EnabledChannelBits = InitialEnabled;
const std::uint64_t* TerseChannelBits = InitialTerse;
} // namespace detail

namespace {

// Readers load the words atomically (detail::loadRelaxed); the one writer
// (set operations do not overlap) stores them so, and a word is never seen
// half written.
void storeWord(std::uint64_t& word, std::uint64_t value) {
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

void setBitIn(std::uint64_t* bits, ChannelId id) {
    bits[1 + id / BitsPerWord] |= std::uint64_t{1} << (id % BitsPerWord);
}

class FilterSet {
public:
    // Constant: a static initialiser elsewhere may change a set before this
    // unit's own dynamic initialisation would have run.
    constexpr FilterSet(const std::uint64_t*& published, std::uint64_t* initial)
        : published_(published), initial_(initial), bits_(initial) {}

    bool holdsBeyondBits(ChannelId id) const { return beyond_ && beyond_->count(id) != 0; }

    void insert(ChannelId id) {
        if (id >= coveredIds() && id < coverableIds()) cover(id);
        if (id < coveredIds()) return setBit(id, true);
        if (!beyond_) beyond_ = new std::set<ChannelId>;
        beyond_->insert(id);
        updateLowestBeyond();
    }

    void remove(ChannelId id) {
        if (id < coveredIds()) return setBit(id, false);
        if (beyond_ && beyond_->erase(id) != 0) updateLowestBeyond();
    }

private:
    std::uint32_t words() const { return static_cast<std::uint32_t>(bits_[0]); }
    std::size_t coveredIds() const { return std::size_t{words()} * BitsPerWord; }

    // The bits grow to any registered id, and to LeastCoveredIds in any case.
    static std::size_t coverableIds() { return std::max(LeastCoveredIds, registeredNameCount()); }

    void setBit(ChannelId id, bool present) {
        std::uint64_t& word = bits_[1 + id / BitsPerWord];
        const std::uint64_t bit = std::uint64_t{1} << (id % BitsPerWord);
        const std::uint64_t now = detail::loadRelaxed(&word);
        storeWord(word, present ? now | bit : now & ~bit);
    }

    void updateLowestBeyond() {
        const ChannelId lowest = beyond_->empty() ? NothingBeyond : *beyond_->begin();
        storeWord(bits_[0], headOf(words(), lowest));
    }

    // New bits up to `id` at least, and twice as many as before at least,
    // with the ids of the ordered set that they now cover moved in. Nothing
    // changes when the memory cannot be had.
    void cover(ChannelId id) {
        const std::uint32_t oldWords = words();
        const std::size_t needed = std::size_t{id} / BitsPerWord + 1;
        const auto newWords =
            static_cast<std::uint32_t>(std::max<std::size_t>(needed, 2 * std::size_t{oldWords}));
        std::uint64_t* grown = new std::uint64_t[1 + std::size_t{newWords}]();
        std::copy(bits_ + 1, bits_ + 1 + oldWords, grown + 1);
        const std::size_t end = std::size_t{newWords} * BitsPerWord;
        ChannelId lowest = NothingBeyond;
        if (beyond_) {
            auto kept = beyond_->begin();
            for (; kept != beyond_->end() && *kept < end; ++kept)
                setBitIn(grown, *kept);
            if (kept != beyond_->end()) lowest = *kept;
            beyond_->erase(beyond_->begin(), kept);
        }
        grown[0] = headOf(newWords, lowest);
        if (bits_ != initial_) retired_[retiredCount_++] = bits_;
        bits_ = grown;
        __atomic_store_n(&published_, grown, __ATOMIC_RELEASE);
    }

    const std::uint64_t*& published_;
    std::uint64_t* const initial_;
    std::uint64_t* bits_;
    std::set<ChannelId>* beyond_ = nullptr; // ids at or above the bits' end
    // Every growth at least doubles the bits, which never pass 2^27 words.
    std::uint64_t* retired_[32] = {};
    std::size_t retiredCount_ = 0;
};

FilterSet EnabledChannelSet(detail::EnabledChannelBits, InitialEnabled);
FilterSet TerseChannelSet(detail::TerseChannelBits, InitialTerse);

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
