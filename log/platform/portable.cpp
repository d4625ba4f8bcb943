// The platform interface with only what POSIX.1-2008 and macOS both provide.
// Where Linux has a faster or safer call with no portable twin, this keeps
// the guarantee by other means; each function names the call that a Darwin
// unit would use instead.
#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace Vostrel::Platform {

// No dup3: close-on-exec is set right after, as a fork+exec in between would
// otherwise hand the log file to the program it runs. A Darwin unit does the
// same (macOS has no dup3 either).
bool replaceDescriptor(int source, int target) noexcept {
    if (dup2(source, target) != target) return false;
    fcntl(target, F_SETFD, FD_CLOEXEC);
    return true;
}

// No fence of every thread (Linux's membarrier): every line fences itself.
// Darwin: FlushProcessWriteBuffers has no user-space twin either; the same.
bool prepareFenceAllThreads() {
    return false;
}

bool fenceAllThreads() noexcept {
    return false;
}

// No counter: the wall clock reads the system clock for every line. Darwin:
// mach_absolute_time, or CNTVCT_EL0 at CNTFRQ_EL0 on 64-bit Arm, which the
// system's own clock is made from.
ProcessorCounter processorCounter() noexcept {
    return {false, 0};
}

std::uint64_t readProcessorCounter() noexcept {
    return 0;
}

// POSIX has no wait on a word: a short sleep, after which the caller looks
// again, and nothing to wake. Darwin: os_sync_wait_on_address_with_timeout
// and os_sync_wake_by_address_all (macOS 14.4; __ulock_wait and
// __ulock_wake with UL_COMPARE_AND_WAIT before it).
void waitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                    int microseconds) noexcept {
    constexpr int LongestNap = 200;
    if (word.load(std::memory_order_acquire) != expected) return;
    const int nap = microseconds < LongestNap ? microseconds : LongestNap;
    const timespec pause{0, nap * 1000L};
    nanosleep(&pause, nullptr);
}

void wakeWaiters(const std::atomic<std::uint32_t>&) noexcept {}

// POSIX names no thread. Darwin: pthread_setname_np(name), which names only
// the calling thread.
void nameThisThread(const char*) noexcept {}

// POSIX numbers no thread for the system's tools: the facility numbers the
// threads itself, in the order they first ask. Darwin:
// pthread_threadid_np(nullptr, &id), the id that Activity Monitor, sample and
// crash reports show.
long currentThreadId() noexcept {
    static std::atomic<long> Next{1};
    thread_local long Mine = 0;
    if (Mine == 0) Mine = Next.fetch_add(1, std::memory_order_relaxed);
    return Mine;
}

// POSIX lists no process's threads, so the crash description tells of the
// calling thread alone and asks no other. Darwin: task_threads lists them,
// and thread_suspend and thread_get_state read a thread's registers without
// a signal, so threadQuestionSignal stays 0 there too.
int threadQuestionSignal() noexcept {
    return 0;
}

std::size_t listOtherThreads(long*, std::size_t, std::size_t& more) noexcept {
    more = 0;
    return 0;
}

// Darwin: pthread_kill on the thread's pthread_t (pthread_from_mach_thread_np).
bool signalThread(long, int) noexcept {
    return false;
}

// POSIX names no thread. Darwin: proc_pidinfo with PROC_PIDTHREADID64INFO,
// or pthread_getname_np on the thread's pthread_t.
void threadName(long, char* name, std::size_t room) noexcept {
    if (room > 0) name[0] = '\0';
}

// MAP_STACK is not POSIX; an anonymous mapping serves. Darwin: the same.
int stackMappingFlags() noexcept {
    return 0;
}

// MAP_POPULATE is Linux's; the caller touches the pages. Darwin: the same
// (its mmap has no such flag).
int populatedMappingFlags() noexcept {
    return 0;
}

// No sigtimedwait: a signal that sigpending shows is taken with sigwait,
// which returns at once for it. Darwin: the same (macOS has no sigtimedwait).
void takeBackPendingSignal(int signal) noexcept {
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, signal) != 1) return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    int taken = 0;
    while (sigwait(&only, &taken) == EINTR) {
    }
}

// No call that POSIX offers names the mapping of an address without a lock:
// dladdr is not async-signal-safe (it takes the loader's lock, which the
// crashed thread may hold). The module is left unknown, and the frames are
// described by their addresses alone. Darwin: the images from
// _dyld_image_count, each one's load address from _dyld_get_image_header
// and its slide from _dyld_get_image_vmaddr_slide, its segments from the
// Mach-O load commands there, and its path from _dyld_get_image_name.
bool findCodeMapping(std::uintptr_t, CodeMapping&, char*, std::size_t) noexcept {
    return false;
}

// No __fpending: C's stream may always hold bytes, so that a line to
// standard error takes the stream's road, behind them. Darwin: the same, or
// the FILE's _p and _bf fields, which are not an interface.
bool mayHoldUnwrittenBytes(std::FILE*) noexcept {
    return true;
}

// ISO C++'s at_quick_exit. Darwin: the same where its C library has
// quick_exit; a Darwin unit for older systems returns false.
bool runAtQuickExit(void (*action)()) {
    return std::at_quick_exit(action) == 0;
}

} // namespace Vostrel::Platform
