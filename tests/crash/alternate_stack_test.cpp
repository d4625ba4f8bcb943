// The alternate signal stacks that the facility gives: to the thread that
// installs the handlers and to each thread that logs, each with a page below
// it that no access may touch, so that a handler that runs out of its stack
// faults at once rather than write over whatever memory lies below.
#include <vostrel/log.h>

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

using namespace Vostrel;

namespace {

// The permissions ("rw-p", "---p") of the mapping that holds `address`,
// empty when none does.
std::string permissionsAt(std::uintptr_t address) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::string permissions;
        fields >> std::hex >> begin >> dash >> end >> permissions;
        if (address >= begin && address < end) return permissions;
    }
    return "";
}

// Empty when the calling thread's alternate stack is the facility's, its
// own memory writable and the page below it inaccessible.
std::string faultsOfThisThreadsStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return "sigaltstack failed";
    if (current.ss_flags & SS_DISABLE) return "no alternate stack";
    const auto base = reinterpret_cast<std::uintptr_t>(current.ss_sp);
    const std::string stack = permissionsAt(base);
    const std::string below = permissionsAt(base - 1);
    if (stack.rfind("rw", 0) != 0) return "the stack is mapped " + stack;
    if (below.rfind("---", 0) != 0) return "the page below it is mapped '" + below + "'";
    return "";
}

enum class Thread { Installing, Logging };

void PrintTo(Thread thread, std::ostream* out) {
    *out << (thread == Thread::Installing ? "Installing" : "Logging");
}

class AlternateStack : public ::testing::TestWithParam<Thread> {};

TEST_P(AlternateStack, HasAGuardPageBelowIt) {
    Log::installCrashHandlers();
    if (GetParam() == Thread::Installing) {
        EXPECT_EQ(faultsOfThisThreadsStack(), "");
        return;
    }
    std::string faults;
    std::thread([&] {
        VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "covers this thread";
        faults = faultsOfThisThreadsStack();
    }).join();
    EXPECT_EQ(faults, "");
}

// The sanitizers give every thread an alternate stack of their own first.
INSTANTIATE_TEST_SUITE_P(SanitizerCatches, AlternateStack,
                         ::testing::Values(Thread::Installing, Thread::Logging),
                         [](const ::testing::TestParamInfo<Thread>& info) {
                             return info.param == Thread::Installing ? "Installing" : "Logging";
                         });

} // namespace
