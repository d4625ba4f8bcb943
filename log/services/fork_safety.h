// fork() from a process whose threads log, at any moment: the child may log
// at once, and the fork never waits without bound.
//
// The forking thread takes every lock of the facility, so that the child
// inherits none of them held by a thread that does not exist there. It waits
// for them no longer than one bound for all together: a crash handler that
// forks (to run an uploader) may have interrupted the very thread that holds
// one. The parent gives back what it took; the child gives back what it took
// and makes afresh what it could not take.
#ifndef VOSTREL_LOG_SERVICES_FORK_SAFETY_H
#define VOSTREL_LOG_SERVICES_FORK_SAFETY_H

#include <new>

namespace Vostrel::Log::detail {

// The fork's bound for taking locks starts now (in the prepare handler).
void startForkDeadline() noexcept;
// Whether it has passed.
bool forkDeadlinePassed() noexcept;
void pauseForForkLock() noexcept;

// A lock held across fork().
template <class Mutex>
class ForkHeld {
public:
    constexpr explicit ForkHeld(Mutex& lock) : lock_(lock) {}

    void prepare() noexcept {
        held_ = false;
        try {
            while (!(held_ = lock_.try_lock()) && !forkDeadlinePassed())
                pauseForForkLock();
        } catch (...) {
        }
    }
    void release(bool inChild) noexcept {
        if (held_) {
            lock_.unlock();
        } else if (inChild) {
            try {
                new (&lock_) Mutex;
            } catch (...) {
            }
        }
        held_ = false;
    }

private:
    Mutex& lock_;
    bool held_ = false;
};

} // namespace Vostrel::Log::detail

#endif
