// The channel sets grow their bits while another thread tests channels. The
// documented rule still wants changes made before threads log; what holds
// even when they overlap is that a reader finds no freed or half-copied bits:
// an id whose state does not change keeps its answer throughout.
#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Vostrel;

namespace {

TEST(ChannelFiltersThreads, AReaderKeepsItsAnswersWhileTheBitsGrow) {
    Log::setLevel(Log::Level::Verbose, false);
    constexpr ChannelId Steady = 7; // on and terse throughout; every other odd id off and full
    Log::enableChannel(Log::Channel(Steady));
    Log::addTerseChannel(Log::Channel(Steady));

    std::atomic<int> passes{0};
    std::atomic<bool> grown{false};
    std::atomic<long> wrong{0};
    std::thread reader([&] {
        // Until the writer is done, then once more.
        for (bool last = false; !last;) {
            last = grown.load();
            for (ChannelId id = 1; id < 65536; id += 2) {
                const Log::Channel channel(id);
                const bool on = id == Steady;
                if (Log::isChannelEnabled(channel) != on || Log::hasFullHeader(channel) == on ||
                    Log::mayLog(Log::Level::Error, channel) != on)
                    wrong.fetch_add(1);
            }
            passes.fetch_add(1);
        }
    });
    while (passes.load() == 0)
        std::this_thread::yield();
    // Even ids only, in order: the bits grow from 1024 ids to 65536, six times each.
    for (ChannelId id = 2; id < 65536; id += 2) {
        Log::enableChannel(Log::Channel(id));
        Log::addTerseChannel(Log::Channel(id));
    }
    grown.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(passes.load(), 2);
    EXPECT_TRUE(Log::isChannelEnabled(Log::Channel(65534)));
    EXPECT_FALSE(Log::hasFullHeader(Log::Channel(65534)));
}

} // namespace
