// fork() while another thread makes one of the facility's process-wide
// objects for the first time, held in its allocation as a page fault or a
// slow allocator would hold it: the channel registry (a first named
// channel), the drains' merge (a first write of the log file). The child
// must make its own and use the facility at once.
#include "ravo_site.h"

#include <vostrel/log.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <thread>

// The replacements hand out malloc'ed memory from operator new and free it in
// operator delete; once inlined, GCC takes that pairing for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

using namespace edges_test;
namespace Log = Vostrel::Log;

namespace {

// An allocator that holds the first allocation of at least HeldSize bytes
// that the armed thread asks for, until the test lets it go on.
thread_local std::size_t HeldSize = 0;
std::atomic<bool> Holding{false};
std::atomic<bool> LetGo{false};

void* allocate(std::size_t size) noexcept {
    if (HeldSize != 0 && size >= HeldSize) {
        HeldSize = 0;
        Holding = true;
        while (!LetGo)
            sched_yield();
    }
    return std::malloc(size ? size : 1);
}

void* allocateOrThrow(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

struct Making {
    const char* name;
    std::size_t heldSize;             // the allocation that is held
    void (*make)(const path& parent); // on the thread that is held
};

const Making Made[] = {
    // The registry is the first thing a first named channel allocates (a
    // name this short is held in the string itself).
    {"registry", 1, [](const path&) { Log::Channel("forking"); }},
    // The merge holds a write's pieces, more than anything else a change of
    // output allocates; the change makes it for its first write.
    {"merge", 16 * 1024, [](const path& parent) { Log::setLogFile(parent.string()); }},
};

void PrintTo(const Making& making, std::ostream* out) {
    *out << making.name;
}

[[noreturn]] void useTheFacilityAsAChild(const path& log) {
    Log::setLogFile(log.string());
    const Log::Channel mine("child");
    Log::enableChannel(mine);
    VOSTREL_LOG(Log::Level::Error, mine) << "the child's line";
    Log::flush();
    _exit(0);
}

class ForkWhileMaking : public ::testing::TestWithParam<Making> {};

TEST_P(ForkWhileMaking, TheChildMakesItsOwnAndLogsAtOnce) {
    const ravo_test::TempDir dir;
    const path childLog = dir.path() / "child.log";
    const path parentLog = dir.path() / "parent.log";
    std::thread maker([&] {
        HeldSize = GetParam().heldSize;
        GetParam().make(parentLog);
    });
    ASSERT_TRUE(eventually([] { return Holding.load(); })) << "nothing was held";

    const pid_t child = fork();
    if (child == 0) useTheFacilityAsAChild(childLog);
    LetGo = true;
    maker.join();
    ASSERT_GT(child, 0);

    const std::optional<int> status = statusWithin(child, std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the child hung";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    const std::string text = ravo_test::readFile(childLog);
    EXPECT_EQ(text.rfind("[child Error][", 0), 0u) << text;
    EXPECT_NE(text.find("] the child's line\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Object, ForkWhileMaking, ::testing::ValuesIn(Made),
                         [](const ::testing::TestParamInfo<Making>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
