// The registry's names by id, at addresses that never move while the name is
// registered, so that a reference handed out stays valid until clear(). The
// names live in segments: the first holds 64, each next one twice as many as
// the one before, so none is ever copied to grow. Reading takes no lock: a
// name and its segment are in place before the count that covers them is
// published (release), and a reader loads the count first (acquire).
#ifndef VOSTREL_LOG_STABLE_NAMES_H
#define VOSTREL_LOG_STABLE_NAMES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vostrel {

class StableNames {
public:
    StableNames() = default;
    ~StableNames() { clear(); }
    StableNames(const StableNames&) = delete;
    StableNames& operator=(const StableNames&) = delete;

    // The number of names, as last published.
    std::size_t size() const noexcept { return count_.load(std::memory_order_acquire); }

    // The name of `id`, which must be below a size() that this thread read.
    const std::string& operator[](std::size_t id) const noexcept {
        const Place place = placeOf(id);
        return segments_[place.segment].load(std::memory_order_relaxed)[place.offset];
    }

    // One writer at a time: room for the next name, which may take a new
    // segment (true when it did; throws when memory runs out) ...
    bool reserveOneMore();
    // ... which the next name then takes, its id the size before ...
    void append(std::string&& name) noexcept;
    // ... or which goes again, unused.
    void releaseReserved() noexcept;

    // Destroys every name and frees the segments. Must not overlap any other
    // use, nor any use of a reference handed out before.
    void clear() noexcept;

private:
    static constexpr unsigned FirstSegmentBits = 6;
    // Enough segments for 2^32 names.
    static constexpr std::size_t SegmentCount = 32 - FirstSegmentBits + 1;

    struct Place {
        std::size_t segment;
        std::size_t offset;
    };
    static Place placeOf(std::size_t id) noexcept {
        const std::uint64_t shifted = std::uint64_t{id} + (std::uint64_t{1} << FirstSegmentBits);
        const unsigned top = 63u - static_cast<unsigned>(__builtin_clzll(shifted));
        return {top - FirstSegmentBits,
                static_cast<std::size_t>(shifted - (std::uint64_t{1} << top))};
    }
    static std::size_t segmentSize(std::size_t segment) noexcept {
        return std::size_t{1} << (segment + FirstSegmentBits);
    }

    std::atomic<std::string*> segments_[SegmentCount] = {};
    std::atomic<std::size_t> count_{0};
};

} // namespace Vostrel

#endif
