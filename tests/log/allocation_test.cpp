// Allocation behaviour of the log facility, with the global operator new
// replaced by one that counts and can be told to fail.
#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

// The replacements below hand out malloc'ed memory from operator new and
// free it in operator delete; once inlined, GCC takes that pairing for a
// mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Plain globals: the allocator runs before main and on every thread.
long long Allocations = 0; // successful allocations so far
long long Live = 0;        // allocated and not yet freed
long long FailIn = -1;     // fail the allocation when this reaches 0; -1: never

void* allocate(std::size_t size) {
    if (FailIn >= 0 && FailIn-- == 0) return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p) {
        ++Allocations;
        ++Live;
    }
    return p;
}

void release(void* p) {
    if (!p) return;
    --Live;
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

using namespace Vostrel;
using Log::Level;

namespace {

int evaluations = 0;
std::string noticed() {
    ++evaluations;
    return std::string(100, 'x'); // would allocate as well
}

TEST(Allocation, NoneOnTheHotPathsOnceInitialised) {
    std::ostringstream out;
    Log::setStream(out);
    Log::setLevel(Level::Warning, false);
    const Log::Channel on("a channel with a name too long for small strings");
    const Log::Channel off("off");
    Log::enableChannel(on);
    Log::addTerseChannel(off);
    ChannelRegistry* registry = ChannelRegistry::instance();

    const long long before = Allocations;
    bool answers = true;
    answers &= Log::level() == Level::Warning;
    answers &= Log::isChannelEnabled(Log::Channel()) && Log::isChannelEnabled(on);
    answers &= !Log::isChannelEnabled(off) && !Log::isChannelEnabled(Log::Channel(999));
    answers &= Log::hasFullHeader(on) && !Log::hasFullHeader(off);
    answers &= ChannelRegistry::instance() == registry;
    answers &= registry->nameOf(on.id).size() > 40 && registry->nameOf(12345).empty();
    answers &= &Log::stream() == &out;
    VOSTREL_LOG(Level::Message, on) << noticed();  // declined by level
    VOSTREL_LOG(Level::Error, off) << noticed();   // declined by channel
    VOSTREL_LOG(Level::Verbose, off) << noticed(); // both
    const long long made = Allocations - before;

    EXPECT_TRUE(answers);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(out.str(), "");
}

TEST(Allocation, FailedRegistryCreationLeavesNoRegistry) {
    int failures = 0;
    for (long long failAt = 0;; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
        const long long liveBefore = Live;
        const long long allocationsBefore = Allocations;
        ChannelRegistry* registry = nullptr;
        bool threw = false;
        FailIn = failAt;
        try {
            registry = ChannelRegistry::instance();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        FailIn = -1;
        if (threw) {
            ++failures;
            EXPECT_EQ(Live, liveBefore) << "memory of the failed creation kept";
            continue;
        }
        // A real creation, not a pointer left over from a failed one.
        EXPECT_GT(Allocations, allocationsBefore);
        ASSERT_NE(registry, nullptr);
        EXPECT_EQ(registry->highestId(), 0u);
        EXPECT_EQ(registry->nameOf(0), "");
        EXPECT_EQ(registry->registerName("A"), 1u);
        EXPECT_EQ(ChannelRegistry::instance(), registry);
        break;
    }
    EXPECT_GE(failures, 1);
}

TEST(Allocation, FailedRegistrationLeavesRegistryAsItWas) {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    registry.registerName("A"); // the id table is now full: the next name grows it
    const std::string name(64, 'n');
    int failures = 0;
    for (long long failAt = 0;; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
        const long long liveBefore = Live;
        ChannelId id = 0;
        bool threw = false;
        FailIn = failAt;
        try {
            id = registry.registerName(name);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        FailIn = -1;
        if (!threw) {
            EXPECT_EQ(id, 2u);
            EXPECT_EQ(registry.nameOf(2), name);
            break;
        }
        ++failures;
        EXPECT_EQ(Live, liveBefore);
        // As it was, and its lock released: these calls take it again.
        EXPECT_EQ(registry.highestId(), 1u);
        EXPECT_EQ(registry.idOf(name), 0u);
        EXPECT_EQ(registry.nameOf(2), "");
        EXPECT_EQ(registry.idOf("A"), 1u);
        if (HasFailure()) return;
    }
    EXPECT_GE(failures, 2); // the name's copy and the id table's growth
    EXPECT_EQ(registry.highestId(), 2u);
    EXPECT_EQ(registry.registerName("B"), 3u);
}

} // namespace
