// The channel registry under concurrent first use and registration.
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vostrel;
using vostrel_test::StartLine;

namespace {

// Lets eight threads loose on the one process-wide ChannelRegistry and compares what they saw
// after they are joined. A thread that hands back results writes only to its own slot of a vector
// sized beforehand, so the tests need no lock of their own. The expected ids, 0 for the empty name
// and then 1 upwards, hold only if each test begins with a fresh registry.
constexpr int ThreadCount = 8;

TEST(ChannelRegistryThreads, ConcurrentFirstUseCreatesOneRegistry) {
    StartLine start(ThreadCount);
    std::vector<ChannelRegistry*> seen(ThreadCount, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < ThreadCount; ++i)
        threads.emplace_back([&, i] {
            // Lining up makes the first calls to instance() likely to overlap. Without it one
            // thread could finish the creation before the next had started.
            start.arriveAndWait();
            seen[i] = ChannelRegistry::instance();
            // Whoever sees the pointer sees a finished registry.
            if (seen[i]->highestId() == 4294967295u) seen[i] = nullptr;
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_NE(seen[0], nullptr);
    // A thread that found the registry still without its empty name has put a null pointer in its
    // slot, so it fails here as well.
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
            // The starting points are 0, 7, 14 and so on up to 49. Thread 3 rotates to channel-21
            // and then reverses, so it begins with channel-20 and works downwards.
            std::rotate(order.begin(), order.begin() + t * 7 % NameCount, order.end());
            if (t % 2) std::reverse(order.begin(), order.end());
            start.arriveAndWait();
            ChannelRegistry* registry = ChannelRegistry::instance();
            for (const std::string& name : order) {
                seen[t][name] = registry->registerName(name);
                const ChannelId looked = registry->idOf(name);
                // 0 marks a mismatch. It is the id of the empty name, so it cannot equal the id of
                // any name here, and the comparison after the join reports it with its thread.
                if (looked != seen[t][name]) seen[t][name] = 0;
                if (registry->nameOf(looked) != name) seen[t][name] = 0;
            }
        });
    for (std::thread& t : threads)
        t.join();

    ChannelRegistry& registry = *ChannelRegistry::instance();
    // Eight threads register 64 names each, but repeats add nothing: the empty name holds 0 and
    // the highest id is 64.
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
    // 64 different ids with 1 as the smallest and 64 as the largest leave no room for a gap.
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), static_cast<ChannelId>(NameCount));
}

// Names that VOSTREL_LOG_CHANNELS enables, registered by many threads at
// once: every one ends up enabled (no change of the channel sets is lost).
TEST(ChannelRegistryThreads, EnvironmentChannelsRegisteredAtOnceAreAllEnabled) {
    ::setenv("VOSTREL_LOG_CHANNELS", "*", 1);
    // The names run from "0-0" to "7-99" without a repeat, giving 800 new ids. The variable is set
    // before any thread starts, because setenv must not run beside a getenv in another thread.
    constexpr int NamesPerThread = 100;
    StartLine start(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (int i = 0; i < NamesPerThread; ++i)
                ChannelRegistry::instance()->registerName(std::to_string(t) + "-" +
                                                          std::to_string(i));
        });
    for (std::thread& t : threads)
        t.join();
    const ChannelId highest = ChannelRegistry::instance()->highestId();
    ASSERT_EQ(highest, static_cast<ChannelId>(ThreadCount * NamesPerThread));
    for (ChannelId id = 1; id <= highest; ++id)
        EXPECT_TRUE(Log::isChannelEnabled(Log::Channel(id))) << id;
}

} // namespace
