// A thread's ring of pending lines on its own, with no writer taking from
// it: how much each size holds, the stamps across a growth, the larger ring
// made ready ahead of the thread, and when half of it counts as free or
// three quarters as nearly full.
#include "output/file/pending_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using Vostrel::Log::detail::PendingLines;
using Appended = PendingLines::Appended;

// Appends `text` with `stamp` until the ring is full; gives how many went in.
int fill(PendingLines& ring, const std::string& text, std::int64_t stamp = 1) {
    int count = 0;
    while (ring.append(stamp, text.data(), text.size()) == Appended::Done)
        ++count;
    return count;
}

// The ring grows a step at a time, and not past the largest: a thread that
// logs a little more than a small ring holds takes 64 KiB, not 256.
TEST(PendingLines, GrowsFromSmallToLargeToHuge) {
    std::thread([] {
        const std::string line = "a short line\n";
        PendingLines* ring = PendingLines::ofThisThread();
        ASSERT_NE(ring, nullptr);
        for (const int records : {32, 1024, 4096}) {
            EXPECT_EQ(fill(*ring, line), records);
            PendingLines* larger = ring->grown();
            if (records == 4096) {
                EXPECT_EQ(larger, nullptr) << "grew past the largest ring";
                break;
            }
            ASSERT_NE(larger, nullptr);
            EXPECT_EQ(PendingLines::ofThisThreadIfAny(), larger);
            ring = larger;
        }
    }).join();
}

// A clock that goes back as the ring grows: the larger ring's first record
// still comes after the full one's last, so that the merge keeps the
// thread's order.
TEST(PendingLines, StampsGoOnIncreasingInTheGrownRing) {
    std::thread([] {
        const std::string line = "a short line\n";
        PendingLines* small = PendingLines::ofThisThread();
        ASSERT_NE(small, nullptr);
        fill(*small, line, 5000);
        const std::int64_t last = small->recordAt(small->committed() - 1).stamp;
        PendingLines* large = small->grown();
        ASSERT_NE(large, nullptr);
        ASSERT_EQ(large->append(7, line.data(), line.size()), Appended::Done);
        EXPECT_GT(large->recordAt(0).stamp, last);
    }).join();
}

// Half of a large ring (1024 records, 64 KiB of text) is free while at most
// half its records and half its text wait.
struct HalfFreeCase {
    int lines;
    std::size_t size;
    bool halfFree;
};

TEST(PendingLines, IsHalfFreeWhileHalfItsRecordsAndHalfItsTextWait) {
    const HalfFreeCase cases[] = {
        {0, 0, true},     {512, 10, true},   {513, 10, false},
        {1, 32768, true}, {2, 20000, false}, {3, 12000, false},
    };
    for (const HalfFreeCase& c : cases)
        std::thread([&c] {
            PendingLines* small = PendingLines::ofThisThread();
            ASSERT_NE(small, nullptr);
            fill(*small, "x\n");
            PendingLines* large = small->grown();
            ASSERT_NE(large, nullptr);
            const std::string text(c.size, 'y');
            for (int i = 0; i < c.lines; ++i)
                ASSERT_EQ(large->append(1, text.data(), text.size()), Appended::Done);
            EXPECT_EQ(large->isHalfFree(), c.halfFree) << c.lines << " lines of " << c.size;
        }).join();
}

int ringsMade() {
    int count = 0;
    for (PendingLines* lines = PendingLines::first(); lines; lines = lines->next())
        ++count;
    return count;
}

// A ring made ready by the writer is the one the thread moves into: its
// statement makes no ring of its own.
TEST(PendingLines, GrowsIntoTheRingMadeReady) {
    std::thread([] {
        PendingLines* small = PendingLines::ofThisThread();
        ASSERT_NE(small, nullptr);
        fill(*small, "x\n");
        ASSERT_TRUE(small->makeLargerReady());
        EXPECT_TRUE(small->hasLargerReady());
        EXPECT_FALSE(small->makeLargerReady()) << "made a second ring ready";
        const int before = ringsMade();
        PendingLines* large = small->grown();
        ASSERT_NE(large, nullptr);
        EXPECT_EQ(ringsMade(), before) << "the statement made a ring of its own";
        EXPECT_EQ(large->size(), Vostrel::Log::detail::RingSize::Large);
        EXPECT_TRUE(large->append(1, "y\n", 2) == Appended::Done);
    }).join();
}

// A ring made ready and never moved into goes with its thread: abandoned at
// the thread's end, it is given back with the thread's own.
TEST(PendingLines, ARingMadeReadyGoesBackWhenItsThreadEnds) {
    const auto mayFree = []() noexcept { return true; };
    PendingLines::releaseDone(mayFree);
    const int before = ringsMade();
    std::thread([] {
        PendingLines* small = PendingLines::ofThisThread();
        ASSERT_NE(small, nullptr);
        ASSERT_TRUE(small->makeLargerReady());
    }).join();
    EXPECT_EQ(ringsMade(), before + 2);
    PendingLines::releaseDone(mayFree);
    EXPECT_EQ(ringsMade(), before);
}

// A large ring (1024 records, 64 KiB of text) is nearly full once three
// quarters of its records or of its text wait, unless a larger ring is
// ready for its thread to move into.
struct NearlyFullCase {
    int lines;
    std::size_t size;
    bool largerReady;
    bool nearlyFull;
};

TEST(PendingLines, IsNearlyFullAtThreeQuartersWithNoLargerRingReady) {
    const NearlyFullCase cases[] = {
        {767, 10, false, false},  {768, 10, false, true},  {768, 10, true, false},
        {3, 16383, false, false}, {3, 16384, false, true}, {3, 16384, true, false},
        {0, 0, false, false},
    };
    for (const NearlyFullCase& c : cases)
        std::thread([&c] {
            PendingLines* small = PendingLines::ofThisThread();
            ASSERT_NE(small, nullptr);
            fill(*small, "x\n");
            EXPECT_FALSE(small->isNearlyFull()) << "a small ring grows instead";
            PendingLines* large = small->grown();
            ASSERT_NE(large, nullptr);
            const std::string text(c.size, 'y');
            for (int i = 0; i < c.lines; ++i)
                ASSERT_EQ(large->append(1, text.data(), text.size()), Appended::Done);
            if (c.largerReady) {
                ASSERT_TRUE(large->makeLargerReady());
            }
            EXPECT_EQ(large->isNearlyFull(), c.nearlyFull)
                << c.lines << " lines of " << c.size << (c.largerReady ? ", larger ready" : "");
        }).join();
}

} // namespace
