// A barrier that can be passed again and again (C++17 has none): the
// benchmark runs' threads meet on it before and after their timed loops.
#ifndef VOSTREL_BENCH_BARRIER_H
#define VOSTREL_BENCH_BARRIER_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace VostrelBench {

class Barrier {
public:
    // Returns once `parties` threads have arrived since the barrier last opened.
    void arriveAndWait(int parties) {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t generation = generation_;
        if (++arrived_ == parties) {
            arrived_ = 0;
            ++generation_;
            passed_.notify_all();
            return;
        }
        passed_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable passed_;
    int arrived_ = 0;
    std::uint64_t generation_ = 0;
};

} // namespace VostrelBench

#endif
