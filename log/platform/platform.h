// Where platforms differ, for the facility and for the launcher that carries
// it: how a file beside the running executable is named to the loader,
// whether the default log directory must be made, how a descriptor is put in
// another's place, the few thread services the log file's writer uses,
// quick_exit's handlers, and a call on another stack.
#ifndef VOSTREL_LOG_PLATFORM_H
#define VOSTREL_LOG_PLATFORM_H

#include <optional>
#include <string>

namespace Vostrel::Platform {

// The path to hand to dlopen for `fileName` in the directory that holds the
// running executable, or nothing with `reason` set when that directory cannot
// be found. On macOS this is "@executable_path/" and the name, for the loader
// to expand; elsewhere it is an absolute path, so that the loader searches
// nowhere else.
std::optional<std::string> pathBesideExecutable(const std::string& fileName, std::string& reason);

// Makes sure that `home`/Library/Logs exists, for the default log file. macOS
// gives every home that directory; elsewhere it is made here when missing,
// owner-only, with `home`/Library as needed. The home directory itself is
// never made, and an empty `home` (which names no home) gets nothing. A
// failure is left to the open of the log file to report.
void provideDefaultLogDirectory(const std::string& home);

// Makes `target` refer to what `source` refers to, close-on-exec, closing
// what `target` referred to, in one step: a thread writing to `target` at the
// same time writes to the old file or to the new one, never to a stranger.
bool replaceDescriptor(int source, int target);

// Prepares fenceAllThreads; false when the system has no such fence.
bool prepareFenceAllThreads();
// A full memory barrier on every running thread of the process, so that the
// rare side of a handshake pays for both. False when it could not be had.
bool fenceAllThreads() noexcept;

// Names the calling thread where the system shows thread names.
void nameThisThread(const char* name) noexcept;

// Calls `function(argument)` with the stack pointer at `stackTop` (the
// high end of a stack of the caller's), and returns once it has returned.
// An unwinder steps from its frames back into the caller's, so a backtrace
// taken there still reaches the code a signal interrupted. False, and
// nothing called, where no such switch is written for the processor.
// Async-signal-safe.
bool callOnStack(void* stackTop, void (*function)(void*), void* argument) noexcept;

// Runs `action` at quick_exit(), where the C library has it; false where it
// has not or has no room for one more.
bool runAtQuickExit(void (*action)());

} // namespace Vostrel::Platform

#endif
