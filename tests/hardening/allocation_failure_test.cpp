// Every allocation of registry creation and of a new name's registration is
// made to fail in turn. After each failure the registry must be as before
// (absent, or holding exactly the same names), nothing may leak, and no lock
// may stay held: the next call, from another thread, must complete.
#include "failing_allocator.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vostrel::ChannelId;
using Vostrel::ChannelRegistry;

// Runs `work` on a fresh thread; a lock left held makes it hang, which ends
// the test process with a message instead of hanging ctest.
template <class Work>
auto onOtherThread(Work work) {
    auto result = std::async(std::launch::async, work);
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "a registry call did not complete: a lock stayed held\n");
        std::_Exit(1);
    }
    return result.get();
}

struct Attempt {
    bool failed;
    long allocations;
    long leakedBlocks;
};

// Runs `operation` with its `failAt`th allocation failing (0: none fails).
template <class Operation>
Attempt withFailingAllocation(long failAt, Operation operation) {
    return onOtherThread([failAt, operation] {
        FailingAllocator::arm(failAt);
        bool failed = false;
        try {
            operation();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        const FailingAllocator::Tally tally = FailingAllocator::disarm();
        return Attempt{failed, tally.allocations, tally.liveBlocks};
    });
}

struct Snapshot {
    ChannelId highest;
    std::vector<std::string> names;
    std::vector<ChannelId> ids;
};

Snapshot snapshot() {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    Snapshot shot{registry.highestId(), {}, {}};
    for (ChannelId id = 0; id <= shot.highest; ++id) {
        shot.names.push_back(registry.nameOf(id));
        shot.ids.push_back(registry.idOf(shot.names.back()));
    }
    return shot;
}

TEST(AllocationFailure, EveryAllocationOfRegistryCreation) {
    long faults = 0;
    for (long failAt = 1;; ++failAt) {
        ASSERT_LT(failAt, 100) << "creation never succeeded";
        ChannelRegistry* created = nullptr;
        const Attempt attempt =
            withFailingAllocation(failAt, [&created] { created = ChannelRegistry::instance(); });
        if (!attempt.failed) {
            ASSERT_NE(created, nullptr);
            break;
        }
        ++faults;
        // Nothing of the half-built registry stays allocated.
        EXPECT_EQ(attempt.leakedBlocks, 0) << "failing allocation " << failAt;
    }
    // The surviving registry is a fresh one, made by the attempt that succeeded.
    const Snapshot fresh = onOtherThread(snapshot);
    EXPECT_EQ(fresh.highest, 0u);
    EXPECT_EQ(fresh.names, std::vector<std::string>{""});
    EXPECT_EQ(ChannelRegistry::instance(), onOtherThread(ChannelRegistry::instance));
    EXPECT_GT(faults, 0);
    std::printf("registry creation: %ld allocation faults injected\n", faults);
}

// A registration allocates its copy of the name and, when they are full, a
// larger index by hash and a new segment of names; each can fail.
struct RegistrationCase {
    int namesBefore;
    long allocations; // that the registration makes
};

void PrintTo(const RegistrationCase& c, std::ostream* out) {
    *out << c.namesBefore << " names before";
}

class RegisterNameFailure : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(RegisterNameFailure, EveryAllocationLeavesTheRegistryAsItWas) {
    const RegistrationCase& c = GetParam();
    ChannelRegistry& registry = *ChannelRegistry::instance();
    // Run in a process of its own, the registry starts with the empty name alone.
    while (registry.highestId() + 1 < static_cast<ChannelId>(c.namesBefore))
        registry.registerName("channel-" + std::to_string(registry.highestId() + 1));
    const Snapshot before = snapshot();
    // Long enough that the copy cannot live inside the string object.
    const std::string name = std::string(80, 'n') + std::to_string(c.namesBefore);
    long faults = 0;
    for (long failAt = 1;; ++failAt) {
        ASSERT_LT(failAt, 100) << "registration never succeeded";
        ChannelId id = 0;
        const Attempt attempt =
            withFailingAllocation(failAt, [&] { id = registry.registerName(name); });
        if (!attempt.failed) {
            EXPECT_EQ(id, before.highest + 1);
            break;
        }
        ++faults;
        EXPECT_EQ(attempt.leakedBlocks, 0) << "failing allocation " << failAt;
        const Snapshot after = onOtherThread(snapshot);
        EXPECT_EQ(after.highest, before.highest) << "failing allocation " << failAt;
        EXPECT_EQ(after.names, before.names) << "failing allocation " << failAt;
        EXPECT_EQ(after.ids, before.ids) << "failing allocation " << failAt;
        EXPECT_EQ(onOtherThread([&] { return registry.idOf(name); }), 0u);
    }
    EXPECT_EQ(registry.nameOf(before.highest + 1), name);
    EXPECT_EQ(registry.idOf(name), before.highest + 1);
    EXPECT_EQ(faults, c.allocations);
}

// 3 names: the copy alone. 48: the index by hash (64 slots, at most three
// quarters used) grows. 64: the first segment of names (64) is full.
INSTANTIATE_TEST_SUITE_P(Registrations, RegisterNameFailure,
                         ::testing::Values(RegistrationCase{3, 1}, RegistrationCase{48, 2},
                                           RegistrationCase{64, 2}));

// A header whose channel name cannot be copied stops after the pieces that
// come before the name, "[", the prefix and "/", on either road, and the
// failure reaches the caller. On channel 0, which has no name to copy, a
// header that finds no memory to be composed in goes piece by piece, whole.
struct CutHeaderCase {
    const char* name;
    bool terse;
    const char* prefix;
    bool named;       // a channel other than 0
    bool longPrefix;  // too long for the composed road's stack buffer
    bool piecewise;   // a stream state that the composed road does not take
    long failAt;      // which allocation of the header fails
    const char* left; // what the stream holds afterwards; null: the whole header
};

void PrintTo(const CutHeaderCase& c, std::ostream* out) {
    *out << c.name;
}

// Names of 600 bytes: too long to be copied without an allocation on either road.
const CutHeaderCase CutHeaderCases[] = {
    {"PiecewiseCopyFails", false, "Main", true, false, true, 1, "[Main/"},
    {"PiecewiseCopyFailsNoPrefix", false, "", true, false, true, 1, "["},
    {"ComposedCopyFails", false, "Main", true, false, false, 1, "[Main/"},
    {"ComposedCopyFailsNoPrefix", false, "", true, false, false, 1, "["},
    {"ShortPiecewiseCopyFails", true, "Main", true, false, true, 1, "["},
    {"ShortComposedCopyFails", true, "Main", true, false, false, 1, "["},
    {"ChannelZeroGoesPieceByPiece", false, "", false, true, false, 1, nullptr},
};

class CutHeader : public ::testing::TestWithParam<CutHeaderCase> {};

TEST_P(CutHeader, LeavesThePiecesBeforeTheName) {
    namespace Log = Vostrel::Log;
    const CutHeaderCase& c = GetParam();
    const std::string name(600, 'r');
    const Log::Channel channel = c.named ? Log::Channel(name) : Log::Channel();
    Log::enableChannel(channel);
    if (c.terse) Log::addTerseChannel(channel);
    Log::setLevel(Log::Level::Error, false);
    const std::string prefix = c.longPrefix ? std::string(600, 'p') : std::string(c.prefix);
    Log::setHeaderPrefix(prefix);
    std::ostringstream out;
    Log::setStream(out);
    { const Log::Header warmUp(Log::Level::Error, channel); } // the first use of clock and buffer
    out.str("");
    // showpos keeps the full header off the composed road; a width of 1, which
    // "[" fills anyway, keeps the short one off it.
    if (c.piecewise) c.terse ? void(out.width(1)) : void(out.setf(std::ios::showpos));

    FailingAllocator::arm(c.failAt);
    bool threw = false;
    try {
        const Log::Header header(Log::Level::Error, channel);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    FailingAllocator::disarm();

    if (c.left) {
        EXPECT_TRUE(threw);
        EXPECT_EQ(out.str(), c.left);
    } else {
        EXPECT_FALSE(threw);
        EXPECT_EQ(out.str().substr(0, prefix.size() + 8), "[" + prefix + " Error]");
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, CutHeader, ::testing::ValuesIn(CutHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
