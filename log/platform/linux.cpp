// The platform interface on Linux: the system calls that only Linux and
// glibc provide.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// A futex on the word itself: the kernel compares and sleeps in one step,
// so that a wake-up between the caller's look and its sleep is not lost.
void waitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                    int microseconds) noexcept {
    static_assert(sizeof(word) == sizeof(std::uint32_t) &&
                      std::atomic<std::uint32_t>::is_always_lock_free,
                  "a futex word is a plain 32-bit word");
    const timespec timeout{microseconds / 1000000, (microseconds % 1000000) * 1000L};
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void wakeWaiters(const std::atomic<std::uint32_t>& word) noexcept {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void nameThisThread(const char* name) noexcept {
    pthread_setname_np(pthread_self(), name);
}

namespace {

// The kernel's clock source is the counter of `name`: it found the counter
// synchronised and steady, and keeps checking.
bool kernelClockSourceIs(const char* name) noexcept {
    const int file = open("/sys/devices/system/clocksource/clocksource0/current_clocksource",
                          O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    char source[32] = {};
    const ssize_t size = read(file, source, sizeof source - 1);
    close(file);
    if (size <= 0) return false;
    const std::size_t length = std::strlen(name);
    return static_cast<std::size_t>(size) >= length && std::memcmp(source, name, length) == 0 &&
           (source[length] == '\n' || source[length] == '\0');
}

// The process reads the kernel's clock: no library is preloaded, which is
// how a fake of the time gets in (libfaketime, a test harness), and the
// counter would not follow the fake between two of its readings. Asked of
// the environment and of /etc/ld.so.preload rather than by looking
// clock_gettime up: the lookup takes the loader's lock, which a library's
// initialiser holds while it waits for threads whose first line asks this.
bool systemClockIsTheKernels() noexcept {
    const char* preloaded = std::getenv("LD_PRELOAD");
    if (preloaded && *preloaded) return false;
    struct stat preloads {};
    return ::stat("/etc/ld.so.preload", &preloads) != 0 || preloads.st_size == 0;
}

} // namespace

#if defined(__x86_64__)
ProcessorCounter processorCounter() noexcept {
    // CPUID 0x80000007, EDX bit 8: the counter ticks at one rate in every
    // power state. Its frequency is measured: CPUID 0x15 gives it on some
    // processors only.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool invariant = __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) && (edx & (1u << 8));
    return {invariant && kernelClockSourceIs("tsc") && systemClockIsTheKernels(), 0};
}

std::uint64_t readProcessorCounter() noexcept {
    return __rdtsc();
}
#elif defined(__aarch64__)
ProcessorCounter processorCounter() noexcept {
    std::uint64_t frequency = 0;
    asm volatile("mrs %0, cntfrq_el0" : "=r"(frequency));
    return {frequency != 0 && kernelClockSourceIs("arch_sys_counter") && systemClockIsTheKernels(),
            frequency};
}

std::uint64_t readProcessorCounter() noexcept {
    // The barrier keeps the reading from being taken ahead of the code before it.
    std::uint64_t ticks = 0;
    asm volatile("isb; mrs %0, cntvct_el0" : "=r"(ticks)::"memory");
    return ticks;
}
#else
ProcessorCounter processorCounter() noexcept {
    return {false, 0};
}

std::uint64_t readProcessorCounter() noexcept {
    return 0;
}
#endif

long currentThreadId() noexcept {
    return static_cast<long>(gettid());
}

int threadQuestionSignal() noexcept {
    // Near the top of the real-time range: libraries that take real-time
    // signals for themselves mostly count up from SIGRTMIN.
    return SIGRTMAX - 3;
}

namespace {

class OpenFile {
public:
    explicit OpenFile(const char* path, int flags) : descriptor_(open(path, flags | O_CLOEXEC)) {}
    ~OpenFile() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// The reading of the maps runs only when a crash is described: cold, so that
// ravo's link keeps it with the rest of that code, out of the pages that a
// launch makes resident (launcher/crash_only_text.ld).
[[gnu::cold]] const char* parseHex(const char* at, const char* end, std::uintptr_t& value) {
    value = 0;
    for (; at < end; ++at) {
        const char c = *at;
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<std::uintptr_t>(digit);
    }
    return at;
}

[[gnu::cold]] const char* skipField(const char* at, const char* end) {
    while (at < end && *at != ' ')
        ++at;
    while (at < end && *at == ' ')
        ++at;
    return at;
}

[[gnu::cold]] void copyCut(char* to, std::size_t room, const char* from, std::size_t size) {
    if (size > room - 1) size = room - 1;
    std::memcpy(to, from, size);
    to[size] = '\0';
}

// "start-end perms offset device inode   path": the mapping, and its path
// into `path`, when it holds `address`.
[[gnu::cold]] bool lineHolds(const char* line, const char* end, std::uintptr_t address,
                             CodeMapping& mapping, char* path, std::size_t pathRoom) {
    const char* at = parseHex(line, end, mapping.start);
    if (at == end || *at != '-') return false;
    at = parseHex(at + 1, end, mapping.end);
    if (address < mapping.start || address >= mapping.end) return false;
    at = skipField(at, end); // to the permissions, "r-xp"
    mapping.executable = end - at > 2 && at[2] == 'x';
    at = skipField(at, end); // to the offset
    at = parseHex(at, end, mapping.fileOffset);
    while (at < end && *at == ' ')
        ++at;
    at = skipField(at, end); // past the device
    at = skipField(at, end); // past the inode, to the path
    copyCut(path, pathRoom, at, static_cast<std::size_t>(end - at));
    return true;
}

[[gnu::cold]] ssize_t readSome(int descriptor, char* into, std::size_t size) {
    ssize_t got;
    do
        got = read(descriptor, into, size);
    while (got < 0 && errno == EINTR);
    return got;
}

// The mapping that holds `address`, read a buffer at a time. A line longer
// than the buffer is taken as far as it goes: its path is cut.
[[gnu::cold]] bool findInMaps(std::uintptr_t address, CodeMapping& mapping, char* path,
                              std::size_t pathRoom) {
    const OpenFile maps("/proc/self/maps", O_RDONLY);
    if (maps.get() < 0) return false;
    char buffer[4096];
    std::size_t held = 0;
    bool restOfLongLine = false;
    for (;;) {
        const ssize_t got = readSome(maps.get(), buffer + held, sizeof buffer - held);
        if (got <= 0) return false;
        held += static_cast<std::size_t>(got);
        std::size_t lineStart = 0;
        while (const void* found = std::memchr(buffer + lineStart, '\n', held - lineStart)) {
            const char* lineEnd = static_cast<const char*>(found);
            if (!restOfLongLine &&
                lineHolds(buffer + lineStart, lineEnd, address, mapping, path, pathRoom))
                return true;
            restOfLongLine = false;
            lineStart = static_cast<std::size_t>(lineEnd - buffer) + 1;
        }
        std::memmove(buffer, buffer + lineStart, held - lineStart);
        held -= lineStart;
        if (held == sizeof buffer) {
            if (!restOfLongLine &&
                lineHolds(buffer, buffer + held, address, mapping, path, pathRoom))
                return true;
            restOfLongLine = true;
            held = 0;
        }
    }
}

long parseThreadId(const char* name) {
    long id = 0;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9') return 0;
        id = id * 10 + (*name - '0');
    }
    return id;
}

// "/proc/self/task/<id>/comm" into `path`.
void commPath(long id, char* path, std::size_t room) {
    char digits[24];
    std::size_t first = sizeof digits;
    do {
        digits[--first] = static_cast<char>('0' + id % 10);
        id /= 10;
    } while (id != 0 && first > 0);
    constexpr char Lead[] = "/proc/self/task/";
    constexpr char Tail[] = "/comm";
    const std::size_t idSize = sizeof digits - first;
    if (sizeof Lead - 1 + idSize + sizeof Tail > room) {
        path[0] = '\0';
        return;
    }
    std::memcpy(path, Lead, sizeof Lead - 1);
    std::memcpy(path + sizeof Lead - 1, digits + first, idSize);
    std::memcpy(path + sizeof Lead - 1 + idSize, Tail, sizeof Tail);
}

} // namespace

std::size_t listOtherThreads(long* ids, std::size_t room, std::size_t& more) noexcept {
    more = 0;
    // getdents64 itself: opendir and readdir allocate.
    const OpenFile tasks("/proc/self/task", O_RDONLY | O_DIRECTORY);
    if (tasks.get() < 0) return 0;
    const long self = currentThreadId();
    std::size_t filled = 0;
    alignas(8) char buffer[2048];
    for (;;) {
        const long got = syscall(SYS_getdents64, tasks.get(), buffer, sizeof buffer);
        if (got <= 0) return filled;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const long id = parseThreadId(entry->d_name);
            if (id == 0 || id == self) continue;
            if (filled < room)
                ids[filled++] = id;
            else
                ++more;
        }
    }
}

bool signalThread(long id, int signal) noexcept {
    return syscall(SYS_tgkill, static_cast<long>(getpid()), id, signal) == 0;
}

void threadName(long id, char* name, std::size_t room) noexcept {
    if (room == 0) return;
    name[0] = '\0';
    char path[64];
    commPath(id, path, sizeof path);
    if (path[0] == '\0') return;
    const OpenFile comm(path, O_RDONLY);
    if (comm.get() < 0) return;
    ssize_t got;
    do
        got = read(comm.get(), name, room - 1);
    while (got < 0 && errno == EINTR);
    std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (size > 0 && name[size - 1] == '\n') --size;
    name[size] = '\0';
}

int stackMappingFlags() noexcept {
    return MAP_STACK;
}

int populatedMappingFlags() noexcept {
    return MAP_POPULATE;
}

void takeBackPendingSignal(int signal) noexcept {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    const timespec now{0, 0};
    while (sigtimedwait(&only, nullptr, &now) < 0 && errno == EINTR) {
    }
}

// /proc/self/maps, read with read() into a buffer on the stack: dladdr and
// dl_iterate_phdr would take the loader's lock, which the crashed thread or
// another may hold.
[[gnu::cold]] bool findCodeMapping(std::uintptr_t address, CodeMapping& mapping, char* path,
                                   std::size_t room) noexcept {
    return findInMaps(address, mapping, path, room);
}

bool mayHoldUnwrittenBytes(std::FILE* stream) noexcept {
    return __fpending(stream) != 0;
}

bool runAtQuickExit(void (*action)()) {
    return std::at_quick_exit(action) == 0;
}

} // namespace Vostrel::Platform
