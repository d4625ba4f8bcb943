// The level as another thread sees it while it is set: only whole decisions,
// never the value that a recognised VOSTREL_LOG_LEVEL is about to override.
#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace Vostrel;

namespace {

TEST(LevelWhileSet, ConsultingTheEnvironmentNeverShowsTheOverriddenValue) {
    setenv("VOSTREL_LOG_LEVEL", "verbose", 1);
    Log::setLevel(Log::Level::Verbose, false);
    std::atomic<bool> done{false};
    std::atomic<int> overriddenSeen{0};
    std::thread watcher([&] {
        while (!done.load())
            if (Log::detail::storedLevel() != static_cast<std::int32_t>(Log::Level::Verbose))
                overriddenSeen.fetch_add(1);
    });
    for (int i = 0; i < 20000; ++i) {
        Log::setLevel(Log::Level::Quiet, true);
        Log::setLevel("error", true);
    }
    done.store(true);
    watcher.join();
    EXPECT_EQ(overriddenSeen.load(), 0);
    EXPECT_EQ(Log::level(), Log::Level::Verbose);
}

} // namespace
