// The platform interface on Linux: the system calls that only Linux and
// glibc provide.
#include "platform/platform.h"

#include <fcntl.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace Vostrel::Platform {
namespace {

int membarrier(int command) {
    return static_cast<int>(syscall(SYS_membarrier, command, 0, 0));
}

} // namespace

bool replaceDescriptor(int source, int target) noexcept {
    return dup3(source, target, O_CLOEXEC) == target;
}

bool prepareFenceAllThreads() {
    const int supported = membarrier(MEMBARRIER_CMD_QUERY);
    return supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
           membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

bool fenceAllThreads() noexcept {
    return membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

void nameThisThread(const char* name) noexcept {
    pthread_setname_np(pthread_self(), name);
}

std::uint64_t threadId() noexcept {
    return static_cast<std::uint64_t>(gettid());
}

int stackMappingFlags() noexcept {
    return MAP_STACK;
}

void takeBackPendingSignal(int signal) noexcept {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    const timespec now{0, 0};
    while (sigtimedwait(&only, nullptr, &now) < 0 && errno == EINTR) {
    }
}

bool mayHoldUnwrittenBytes(std::FILE* stream) noexcept {
    return __fpending(stream) != 0;
}

bool runAtQuickExit(void (*action)()) {
    return std::at_quick_exit(action) == 0;
}

} // namespace Vostrel::Platform
