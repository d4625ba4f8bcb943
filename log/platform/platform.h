// Where platforms differ, for the facility: every call that only Linux (or
// only glibc) provides is made behind this interface. Two units implement
// it: linux.cpp, with the faster or safer calls that Linux has, and
// portable.cpp, with only what POSIX.1-2008 and macOS both provide, which
// keeps each guarantee by other means and names, function by function, the
// call that a Darwin unit would use. The build takes one of them
// (VOSTREL_PLATFORM); log_directory.cpp serves both.
#ifndef VOSTREL_LOG_PLATFORM_PLATFORM_H
#define VOSTREL_LOG_PLATFORM_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Vostrel::Platform {

// ------------------------------------------------------------- files ----

// Makes sure that `home`/Library/Logs exists, for the default log file. macOS
// gives every home that directory; elsewhere it is made here when missing,
// owner-only, with `home`/Library as needed. The home directory itself is
// never made, and an empty `home` (which names no home) gets nothing. A
// failure is left to the open of the log file to report.
void provideDefaultLogDirectory(const std::string& home);

// Makes `target` refer to what `source` refers to, close-on-exec, closing
// what `target` referred to, in one step: a thread writing to `target` at the
// same time writes to the old file or to the new one, never to a stranger.
// Async-signal-safe.
bool replaceDescriptor(int source, int target) noexcept;

// ------------------------------------------------------------- clock ----

// A counter of the processor that is cheaper to read than the system clock
// and ticks at one rate on every core, for the wall clock to extrapolate
// from its own readings of the system clock within a second.
struct ProcessorCounter {
    bool trusted;            // false: there is none to use, read the system clock
    std::uint64_t frequency; // ticks per second when the processor says; 0: measure it
};
// Asked once: x86-64's invariant time-stamp counter, and 64-bit Arm's virtual
// counter, each only while the kernel keeps its own clock by it (its current
// clock source), which it stops doing when it finds the counter unsynchronised
// between cores or unstable, and while the process reads the kernel's clock,
// not one that a preloaded library fakes (libfaketime): a fake's steps and
// rate are its own, and show at once only when every reading is its.
ProcessorCounter processorCounter() noexcept;
// The counter now. Only where processorCounter() trusts it.
std::uint64_t readProcessorCounter() noexcept;

// ----------------------------------------------------------- threads ----

// Prepares fenceAllThreads; false when the system has no such fence.
bool prepareFenceAllThreads();
// A full memory barrier on every running thread of the process, so that the
// rare side of a handshake pays for both. False when it could not be had.
bool fenceAllThreads() noexcept;

// Sleeps while `word` holds `expected`, for at most `microseconds`, or
// until wakeWaiters(word); it may also return early, so a caller looks again
// at what it waits for. Only threads of this process wait on `word`.
void waitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                    int microseconds) noexcept;
// Wakes every thread that waits on `word`.
void wakeWaiters(const std::atomic<std::uint32_t>& word) noexcept;

// Names the calling thread where the system shows thread names.
void nameThisThread(const char* name) noexcept;

// --- The threads of the process, for the crash description. Each call is
// async-signal-safe, allocates nothing and takes no lock.

// The calling thread's number as the system's tools show it (the kernel's
// thread id on Linux): what a crash's description and the precise header
// print.
long currentThreadId() noexcept;

// The signal that the crash description sends a thread to ask for its
// frames; 0 where threads are not asked by a signal.
int threadQuestionSignal() noexcept;

// The ids of the process's threads but the calling one, up to `room` of
// them into `ids`; `more` gets how many more there are. Gives how many it
// filled.
std::size_t listOtherThreads(long* ids, std::size_t room, std::size_t& more) noexcept;

// Sends `signal` to the thread `id` of this process. False when the thread
// is gone.
bool signalThread(long id, int signal) noexcept;

// The name of thread `id` (pthread_setname_np's) into `name`, cut to
// `room`, empty when it has none to read.
void threadName(long id, char* name, std::size_t room) noexcept;

// The flags that mmap takes for memory that is to be a thread's stack.
int stackMappingFlags() noexcept;

// The flags that mmap takes to fault a new anonymous mapping in whole, or 0
// where it has none: the caller then touches each page itself, so that the
// memory's first use pays no page fault either way.
int populatedMappingFlags() noexcept;

// Calls `function(argument)` with the stack pointer at `stackTop` (the
// high end of a stack of the caller's), and returns once it has returned.
// An unwinder steps from its frames back into the caller's, so a backtrace
// taken there still reaches the code a signal interrupted. False, and
// nothing called, where no such switch is written for the processor.
// Async-signal-safe. (stack_switch.cpp, for both units.)
bool callOnStack(void* stackTop, void (*function)(void*), void* argument) noexcept;

// ----------------------------------------------------- code mappings ----

// A mapping of the process's memory, as the crash description names code
// by it: its addresses, where it starts in its file, whether it may be run.
struct CodeMapping {
    std::uintptr_t start, end, fileOffset;
    bool executable;
};

// The mapping that holds `address`, and its file's path into `path` (cut to
// `room`); false where none does, or none can be known. Async-signal-safe:
// it takes no lock of the loader's and allocates nothing.
bool findCodeMapping(std::uintptr_t address, CodeMapping& mapping, char* path,
                     std::size_t room) noexcept;

// ----------------------------------------------------------- signals ----

// Takes `signal` back if it is pending for the calling thread, which blocks
// it, without waiting; a signal pending for the process may be taken
// instead. Async-signal-safe.
void takeBackPendingSignal(int signal) noexcept;

// ---------------------------------------------------------- the end ----

// Runs `action` at quick_exit(), where the C library has it; false where it
// has not or has no room for one more.
bool runAtQuickExit(void (*action)());

// ---------------------------------------------------- standard streams ----

// Whether C's `stream` may hold bytes it has not handed to the kernel yet;
// true when the system cannot tell.
bool mayHoldUnwrittenBytes(std::FILE* stream) noexcept;

} // namespace Vostrel::Platform

#endif
