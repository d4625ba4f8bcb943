// raiseResourceLimits with the system calls replaced: what it reads, what it
// writes and in which order.
#include "resource_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr rlim_t Inf = RLIM_INFINITY;
constexpr rlim_t MiB = 1024 * 1024;

// Aggregate in the order soft, hard, so Pair{256, Inf} in the table is a soft limit of 256 under
// an unlimited hard one.
struct Pair {
    rlim_t soft, hard;
};

// What the fake system holds and what it was asked; nullopt: the read fails.
struct FakeSystem {
    std::optional<Pair> openFiles, stack;
    bool refuseWrites = false;
    // One log for reads and writes together, in call order, so a test can check how they
    // interleave.
    std::vector<std::string> calls;
} fake;

// Any resource besides the two expected ones is logged as "other", which no expected list
// contains, so such a call fails the comparison.
std::string name(int resource) {
    return resource == RLIMIT_NOFILE ? "nofile" : resource == RLIMIT_STACK ? "stack" : "other";
}

std::string show(rlim_t v) {
    return v == Inf ? "inf" : std::to_string(v);
}

int fakeRead(int resource, rlimit* limit) {
    fake.calls.push_back("read " + name(resource));
    // An unknown resource binds to the stack entry here, but the next line rejects it before the
    // entry is used.
    const std::optional<Pair>& held = resource == RLIMIT_NOFILE ? fake.openFiles : fake.stack;
    if (resource != RLIMIT_NOFILE && resource != RLIMIT_STACK) return -1;
    if (!held) return -1;
    *limit = rlimit{held->soft, held->hard};
    return 0;
}

int fakeWrite(int resource, const rlimit* limit) {
    // Logged before the result is decided, so a refused write is still seen and a retry would show
    // up as a second entry.
    fake.calls.push_back("write " + name(resource) + " " + show(limit->rlim_cur) + " " +
                         show(limit->rlim_max));
    // The written values are not stored in the fake; a later read would still return the case's
    // starting limits.
    return fake.refuseWrites ? -1 : 0;
}

struct Case {
    const char* name;
    std::optional<Pair> openFiles, stack;
    bool refuseWrites;
    std::vector<std::string> expectedWrites;
};

// Soft and hard are each raised on their own to at least 2048 files or 16 MiB (16777216) of stack,
// and a write is expected only if one of them changes. With a stack of 32 MiB soft and 12 MiB
// hard, the soft value stays 33554432 and the hard one becomes 16777216.
const Case Cases[] = {
    {"OpenFiles256HardUnlimited",
     Pair{256, Inf},
     Pair{16 * MiB, Inf},
     false,
     {"write nofile 2048 inf"}},
    {"OpenFilesExactlyEnough", Pair{2048, 2048}, Pair{16 * MiB, 16 * MiB}, false, {}},
    {"OpenFiles2047", Pair{2047, 4096}, Pair{16 * MiB, Inf}, false, {"write nofile 2048 4096"}},
    {"EverythingUnlimited", Pair{Inf, Inf}, Pair{Inf, Inf}, false, {}},
    {"OpenFilesHardBelowThreshold",
     Pair{100, 1000},
     Pair{Inf, Inf},
     false,
     {"write nofile 2048 2048"}},
    {"Stack8MiBHardUnlimited",
     Pair{Inf, Inf},
     Pair{8 * MiB, Inf},
     false,
     {"write stack 16777216 inf"}},
    {"StackJustBelow",
     Pair{Inf, Inf},
     Pair{16 * MiB - 1, Inf},
     false,
     {"write stack 16777216 inf"}},
    {"StackHardBelowThreshold",
     Pair{Inf, Inf},
     Pair{8 * MiB, 12 * MiB},
     false,
     {"write stack 16777216 16777216"}},
    {"StackSoftAboveHardBelow",
     Pair{Inf, Inf},
     Pair{32 * MiB, 12 * MiB},
     false,
     {"write stack 33554432 16777216"}},
    {"BothLow",
     Pair{256, Inf},
     Pair{8 * MiB, Inf},
     false,
     {"write nofile 2048 inf", "write stack 16777216 inf"}},
    {"OpenFilesReadFails", std::nullopt, Pair{8 * MiB, Inf}, false, {"write stack 16777216 inf"}},
    {"StackReadFails", Pair{256, Inf}, std::nullopt, false, {"write nofile 2048 inf"}},
    {"BothReadsFail", std::nullopt, std::nullopt, false, {}},
    {"WritesRefusedNoRetry",
     Pair{512, 512},
     Pair{8 * MiB, 8 * MiB},
     true,
     {"write nofile 2048 2048", "write stack 16777216 16777216"}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class RaiseResourceLimits : public ::testing::TestWithParam<Case> {};

TEST_P(RaiseResourceLimits, ReadsEachOnceAndWritesOnlyWhatIsTooLow) {
    const Case& c = GetParam();
    // The fake is global, so each case replaces it whole, which also empties the log.
    fake = FakeSystem{c.openFiles, c.stack, c.refuseWrites, {}};

    raiseResourceLimits(fakeRead, fakeWrite);

    // Open files are read and handled completely before the stack is read.
    std::vector<std::string> expected{"read nofile"};
    // rfind with position 0 matches only at the start, so this picks the open files writes.
    for (const std::string& w : c.expectedWrites)
        if (w.rfind("write nofile", 0) == 0) expected.push_back(w);
    expected.push_back("read stack");
    for (const std::string& w : c.expectedWrites)
        if (w.rfind("write stack", 0) == 0) expected.push_back(w);
    // Comparing the whole log also catches extra, missing or reordered calls.
    EXPECT_EQ(fake.calls, expected);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Limits, RaiseResourceLimits, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
