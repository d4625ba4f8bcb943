// The record a soak run keeps in a file that the runner, the main library and
// its fork children all map shared: how far each worker got, which of those
// lines an output change or a flush has since written, which fork children
// began, and how far each worker was when the ending came. It outlives the
// process, SIGKILL included, so the checker knows what must be in the logs.
#ifndef VOSTREL_TESTS_SOAK_SOAK_RECORD_H
#define VOSTREL_TESTS_SOAK_SOAK_RECORD_H

#include <sys/mman.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace soak {

inline constexpr int MaxThreads = 32;
inline constexpr int MaxForks = 16;

struct Record {
    // Lines each worker has logged: a line is counted once its statement ended.
    std::atomic<std::uint32_t> logged[MaxThreads];
    // Lines each worker had logged when the last output change or flush
    // began that has since returned: those are written, whatever comes next.
    std::atomic<std::uint32_t> writtenBelow[MaxThreads];
    // Fork children: numbers handed out; set by each child as it starts, with
    // its process id, so that the runner can end one that hangs.
    std::atomic<std::uint32_t> forksBegun;
    std::atomic<std::uint32_t> forkStarted[MaxForks];
    std::atomic<std::int32_t> forkPid[MaxForks];
    // Set by a child that began after the ending's snapshot below.
    std::atomic<std::uint32_t> forkAfterEnding[MaxForks];
    // `logged` as it stood just before the ending came (the fault, or the
    // runner's signal): every line it counts was logged before the signal.
    std::atomic<std::uint32_t> endingTaken;
    std::atomic<std::uint32_t> loggedAtEnding[MaxThreads];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "shared between processes, the counters must not need a lock");

inline void takeEndingSnapshot(Record& record) {
    for (int t = 0; t < MaxThreads; ++t)
        record.loggedAtEnding[t].store(record.logged[t].load(std::memory_order_acquire));
    record.endingTaken.store(1);
}

// Maps the record in `path`, made zero-filled and of its size when `create`;
// nullptr when that fails.
inline Record* mapRecord(const char* path, bool create) {
    const int fd =
        open(path, create ? O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (create && ftruncate(fd, sizeof(Record)) != 0) {
        close(fd);
        return nullptr;
    }
    void* mapped = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return mapped == MAP_FAILED ? nullptr : static_cast<Record*>(mapped);
}

inline void unmapRecord(Record* record) {
    if (record) munmap(record, sizeof(Record));
}

} // namespace soak

#endif
