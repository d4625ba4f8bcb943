/*
 * Raw segments are allocated apart from the strings built in them, so append() only moves a string
 * into reserved memory and cannot throw. The count is raised last, which makes the new name
 * visible to readers.
 */
#include "configuration/stable_names.h"

#include <new>
#include <utility>

namespace Vostrel {

bool StableNames::reserveOneMore() {
    // With 64 names stored, 64 + 64 = 128 has top bit 7: segment 1, offset 0, so a new segment.
    const Place place = placeOf(count_.load(std::memory_order_relaxed));
    std::atomic<std::string*>& segment = segments_[place.segment];
    if (segment.load(std::memory_order_relaxed)) return false;
    segment.store(
        static_cast<std::string*>(::operator new(segmentSize(place.segment) * sizeof(std::string))),
        std::memory_order_relaxed);
    return true;
}

void StableNames::append(std::string&& name) noexcept {
    const std::size_t id = count_.load(std::memory_order_relaxed);
    const Place place = placeOf(id);
    new (segments_[place.segment].load(std::memory_order_relaxed) + place.offset)
        std::string(std::move(name));
    count_.store(id + 1, std::memory_order_release);
}

// Only for a segment that reserveOneMore() has just added; any other holds live names.
void StableNames::releaseReserved() noexcept {
    const Place place = placeOf(count_.load(std::memory_order_relaxed));
    ::operator delete(segments_[place.segment].exchange(nullptr, std::memory_order_relaxed));
}

void StableNames::clear() noexcept {
    const std::size_t count = count_.load(std::memory_order_relaxed);
    count_.store(0, std::memory_order_release);
    for (std::size_t id = count; id-- > 0;) {
        const Place place = placeOf(id);
        segments_[place.segment].load(std::memory_order_relaxed)[place.offset].~basic_string();
    }
    // Segments never reached are null, which operator delete ignores.
    for (std::atomic<std::string*>& segment : segments_)
        ::operator delete(segment.exchange(nullptr, std::memory_order_relaxed));
}

} // namespace Vostrel
