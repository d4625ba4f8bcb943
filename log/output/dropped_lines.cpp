// The count of lines dropped whole (dropped_lines.h).
#include "output/dropped_lines.h"

#include <atomic>

namespace Vostrel::Log::detail {
namespace {

std::atomic<std::uint64_t> Dropped{0};

} // namespace

void noteLinesDropped(std::uint64_t count, const char* reason) noexcept {
    (void)reason;
    Dropped.fetch_add(count, std::memory_order_relaxed);
}

std::uint64_t linesDropped() noexcept {
    return Dropped.load(std::memory_order_relaxed);
}

} // namespace Vostrel::Log::detail
