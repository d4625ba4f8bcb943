// A thread's ring of pending lines on its own, with no writer taking from
// it: how much each size holds, the stamps across a growth, and when half of
// it counts as free.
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

} // namespace
