// An action run when a thread ends, for what the facility gives a thread on
// its first line (its ring of pending lines, its signal stack). Not a
// thread_local with a destructor: the runtime registers those under the
// loader's lock, so threads that a main library's initialiser starts, and
// waits for while the loader runs it, would never get past their first line.
#ifndef VOSTREL_LOG_SERVICES_THREAD_END_H
#define VOSTREL_LOG_SERVICES_THREAD_END_H

#include <pthread.h>

namespace Vostrel::Log::detail {

class ThreadEndAction {
public:
    // Constant-initialised: usable from any static initialiser.
    constexpr explicit ThreadEndAction(void (*atEnd)(void*)) noexcept : atEnd_(atEnd) {}

    // Runs the action with `value` when the calling thread ends; null forgets
    // it. False when the system has no room for one more such action.
    bool set(void* value) noexcept;

private:
    void (*atEnd_)(void*);
    pthread_once_t made_ = PTHREAD_ONCE_INIT;
    pthread_key_t key_{};
    bool usable_ = false;
};

} // namespace Vostrel::Log::detail

#endif
