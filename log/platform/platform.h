// Where platforms differ, for the facility and for the launcher that carries
// it: how a file beside the running executable is named to the loader,
// whether the default log directory must be made, how a descriptor is put in
// another's place, and the few thread services the log file's writer uses.
#ifndef VOSTREL_LOG_PLATFORM_H
#define VOSTREL_LOG_PLATFORM_H

#include <cstddef>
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

// --- The threads of the process, for the crash description. Each call is
// async-signal-safe, allocates nothing and takes no lock.

// The system's number for the calling thread, the one its tools show
// (Linux: gettid; macOS: pthread_threadid_np).
long currentThreadId() noexcept;

// The signal that the crash description sends a thread to ask for its
// frames; 0 where threads are not asked by a signal (macOS: a Darwin unit
// suspends the thread and reads its registers with thread_suspend and
// thread_get_state instead).
int threadQuestionSignal() noexcept;

// The ids of the process's threads but the calling one, up to `room` of
// them into `ids`; `more` gets how many more there are (Linux: the entries
// of /proc/self/task; macOS: task_threads). Gives how many it filled.
std::size_t listOtherThreads(long* ids, std::size_t room, std::size_t& more) noexcept;

// Sends `signal` to the thread `id` of this process (Linux: tgkill; macOS:
// pthread_kill on the thread's pthread_t). False when the thread is gone.
bool signalThread(long id, int signal) noexcept;

// The name of thread `id` (pthread_setname_np's) into `name`, cut to
// `room`, empty when it has none to read (Linux: /proc/self/task/<id>/comm;
// macOS: proc_pidinfo with PROC_PIDTHREADID64INFO).
void threadName(long id, char* name, std::size_t room) noexcept;

} // namespace Vostrel::Platform

#endif
