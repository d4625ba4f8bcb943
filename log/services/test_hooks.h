// Points where a test holds a thread at a racy step, so that the race it
// checks happens every time. Each is null except in a test, and each is read
// on a path that is rare or slow already (a drain's or a crash writer's take
// of records, a statement's wake-up of the writer, a write to standard
// error), never on a statement's fast path.
#ifndef VOSTREL_LOG_SERVICES_TEST_HOOKS_H
#define VOSTREL_LOG_SERVICES_TEST_HOOKS_H

#include <atomic>

namespace Vostrel::Log::detail::test_hooks {

using Hook = void (*)();

// A drain, holding the write lock, is about to take a run of records.
inline std::atomic<Hook> BeforeDrainTake{nullptr};
// A crash writer is about to take a record.
inline std::atomic<Hook> BeforeCrashTake{nullptr};
// A short write to standard error counts as under way and is about to
// write; a long one waits for the short ones under way to end.
inline std::atomic<Hook> InShortWrite{nullptr};
inline std::atomic<Hook> LongWriteWaits{nullptr};
// A statement is about to wake the writer thread (a lock and a notify):
// only at the start of a spell of lines, or for a ring nearly full.
inline std::atomic<Hook> LineWakesTheWriter{nullptr};

// Runs `hook` when a test has set it. Lock-free, so a signal handler may.
inline void reach(const std::atomic<Hook>& hook) noexcept {
    if (const Hook set = hook.load(std::memory_order_acquire)) set();
}

} // namespace Vostrel::Log::detail::test_hooks

#endif
