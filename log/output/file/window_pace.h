// The writer's pace while lines keep coming: how long it gathers before its
// next drain, and which threads get a larger ring made ready, both judged
// from what each window left in the rings. The writer wakes on its own
// timer and grows the rings itself, so that a statement neither wakes it
// nor maps memory, but when a ring is nearly full all the same.
#ifndef VOSTREL_LOG_OUTPUT_FILE_WINDOW_PACE_H
#define VOSTREL_LOG_OUTPUT_FILE_WINDOW_PACE_H

#include <chrono>

namespace Vostrel::Log::detail {

// What one window left in the rings.
struct WindowSeen {
    bool linesCame = false;
    // The largest share of a large or huge ring that waits (0 to 1).
    double fullest = 0;
};

class WindowPace {
public:
    using Clock = std::chrono::steady_clock;

    // The writer starts gathering, woken from its sleep by a line.
    void begin() noexcept;
    // The window to gather for before the next drain.
    std::chrono::microseconds window() const noexcept { return window_; }
    // Under the write lock, before the drain that ends the window: what
    // waits in the rings, with a larger ring made ready for every thread
    // whose ring filled past its share. The next window is set from it.
    WindowSeen look() noexcept;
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
