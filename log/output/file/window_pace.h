// The writer's pace while lines keep coming: how long it gathers before its
// next drain, and which threads get a larger ring made ready, both judged
// from what each window left in the rings. The writer wakes on its own
// timer and grows the rings itself, so that a statement neither wakes it
// nor maps memory, but when a ring is nearly full all the same.
#ifndef VOSTREL_LOG_OUTPUT_FILE_WINDOW_PACE_H
#define VOSTREL_LOG_OUTPUT_FILE_WINDOW_PACE_H

#include <chrono>

namespace Vostrel::Log::detail {

class WindowPace {
public:
    using Clock = std::chrono::steady_clock;

    // The writer starts gathering, woken from its sleep by a line.
    void begin() noexcept;
    // The window to gather for before the next drain.
    std::chrono::microseconds window() const noexcept { return window_; }
    // Under the write lock, before the drain that ends the window: looks at
    // what waits in the rings, makes a larger ring ready for every thread
    // whose ring filled past its share, and sets the next window from the
    // fullest large ring.
    void look() noexcept;
    // Whether nothing came for a whole full window: the writer may sleep
    // until a line wakes it.
    bool isQuiet() const noexcept;

private:
    std::chrono::microseconds window_{0};
    Clock::time_point lastLook_{};
    Clock::time_point lastLines_{};
};

} // namespace Vostrel::Log::detail

#endif
