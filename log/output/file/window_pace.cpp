// The writer's window from how fast the rings fill, and the larger rings it
// makes ready (window_pace.h).
#include "output/file/window_pace.h"

#include "output/file/pending_lines.h"
#include "output/file/writer_thread.h"

#include <algorithm>

namespace Vostrel::Log::detail {
namespace {

constexpr std::chrono::microseconds FullWindow =
    std::chrono::milliseconds(WriterWindowMilliseconds);
// Short enough for a thread that logs as fast as the disk takes lines; a
// thread faster than that waits for room whatever the window.
constexpr std::chrono::microseconds ShortestWindow = std::chrono::milliseconds(1);

// The share of a large or huge ring that a window's lines are to fill: far
// below the three quarters at which the statement wakes the writer, so that
// a thread that logs faster from one window to the next rarely does.
constexpr double PacedShare = 0.25;

// A small ring found this full after a window is about to run full: its
// thread's next ring is made now, off the statement's path. A thread that
// logs a line or two never comes near it, and keeps its 1 KiB.
constexpr double SmallGrowthShare = 0.75;
// A large ring half full after a full window may only need a shorter one;
// half full after a shortened window, its thread logs faster than the pace
// keeps up with, and is to move into a huge ring without waiting.
constexpr double LargeGrowthShare = 0.5;

bool isLarger(const PendingLines& lines) noexcept {
    return lines.size() != RingSize::Small;
}

bool needsLargerRing(const PendingLines& lines, double share, bool paced) noexcept {
    switch (lines.size()) {
    case RingSize::Small:
        return share >= SmallGrowthShare;
    case RingSize::Large:
        return paced && share >= LargeGrowthShare;
    case RingSize::Huge:
        break;
    }
    return false;
}

} // namespace

void WindowPace::begin() noexcept {
    window_ = FullWindow;
    lastLook_ = lastLines_ = Clock::now();
}

void WindowPace::look() noexcept {
    const bool paced = window_ < FullWindow;
    bool linesCame = false;
    double fullest = 0;
    for (PendingLines* lines = PendingLines::first(); lines; lines = lines->next()) {
        if (lines->taken() >= lines->committed()) continue;
        linesCame = true;
        const double share = lines->waitingShare();
        if (isLarger(*lines)) fullest = std::max(fullest, share);
        if (needsLargerRing(*lines, share, paced)) lines->makeLargerReady();
    }
    // The next window fills the fullest ring to its paced share, at the
    // rate the last one filled it.
    const Clock::time_point now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - lastLook_);
    lastLook_ = now;
    if (linesCame) lastLines_ = now;
    window_ = FullWindow;
    if (fullest > PacedShare * elapsed.count() / FullWindow.count())
        window_ = std::max(ShortestWindow, std::chrono::microseconds(static_cast<long long>(
                                               elapsed.count() * PacedShare / fullest)));
}

bool WindowPace::isQuiet() const noexcept {
    return lastLook_ - lastLines_ >= FullWindow;
}

} // namespace Vostrel::Log::detail
