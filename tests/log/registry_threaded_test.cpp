// The channel registry under concurrent first use and registration.
#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vostrel;

namespace {

// Releases every waiting thread at once when the last one arrives.
class StartLine {
public:
    explicit StartLine(int count) : waiting_(count) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) {
            released_.notify_all();
            return;
        }
        released_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    int waiting_;
};

constexpr int ThreadCount = 8;

TEST(ChannelRegistryThreads, ConcurrentFirstUseCreatesOneRegistry) {
    StartLine start(ThreadCount);
    std::vector<ChannelRegistry*> seen(ThreadCount, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < ThreadCount; ++i)
        threads.emplace_back([&, i] {
            start.arriveAndWait();
            seen[i] = ChannelRegistry::instance();
            // Whoever sees the pointer sees a finished registry.
            if (seen[i]->highestId() == 4294967295u) seen[i] = nullptr;
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_NE(seen[0], nullptr);
    for (ChannelRegistry* registry : seen)
        EXPECT_EQ(registry, seen[0]);
    EXPECT_EQ(ChannelRegistry::instance(), seen[0]);
    EXPECT_EQ(seen[0]->highestId(), 0u);
}

TEST(ChannelRegistryThreads, OverlappingRegistrationsGetOneIdPerName) {
    constexpr int NameCount = 64;
    std::vector<std::string> names;
    for (int i = 0; i < NameCount; ++i)
        names.push_back("channel-" + std::to_string(i));

    StartLine start(ThreadCount);
    std::vector<std::map<std::string, ChannelId>> seen(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([&, t] {
            // Each thread walks the names in its own order, rotated and
            // every other one reversed, and mixes in look-ups.
            std::vector<std::string> order = names;
            std::rotate(order.begin(), order.begin() + t * 7 % NameCount, order.end());
            if (t % 2) std::reverse(order.begin(), order.end());
            start.arriveAndWait();
            ChannelRegistry* registry = ChannelRegistry::instance();
            for (const std::string& name : order) {
                seen[t][name] = registry->registerName(name);
                const ChannelId looked = registry->idOf(name);
                if (looked != seen[t][name]) seen[t][name] = 0;
                if (registry->nameOf(looked) != name) seen[t][name] = 0;
            }
        });
    for (std::thread& t : threads)
        t.join();

    ChannelRegistry& registry = *ChannelRegistry::instance();
    EXPECT_EQ(registry.highestId(), static_cast<ChannelId>(NameCount));
    std::set<ChannelId> ids;
    for (const std::string& name : names) {
        const ChannelId id = registry.idOf(name);
        ids.insert(id);
        EXPECT_EQ(registry.nameOf(id), name);
        for (int t = 0; t < ThreadCount; ++t)
            EXPECT_EQ(seen[t][name], id) << name << " thread " << t;
    }
    // Dense: exactly 1..NameCount, one per name.
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(NameCount));
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), static_cast<ChannelId>(NameCount));
}

} // namespace
