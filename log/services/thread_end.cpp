#include "services/thread_end.h"

namespace Vostrel::Log::detail {
namespace {

// pthread_once takes no argument: the action whose key is being made.
thread_local ThreadEndAction* Making = nullptr;

} // namespace

bool ThreadEndAction::set(void* value) noexcept {
    Making = this;
    pthread_once(&made_, [] {
        ThreadEndAction& action = *Making;
        action.usable_ = pthread_key_create(&action.key_, action.atEnd_) == 0;
    });
    return usable_ && pthread_setspecific(key_, value) == 0;
}

} // namespace Vostrel::Log::detail
