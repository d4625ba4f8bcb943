// A thread that holds one of the facility's locks at the moment another
// thread forks would leave it held for ever in the child. So the forking
// thread takes them all first, in one order, and both sides free them.
#include "process/fork_safety.h"

#include "formatting/local_time.h"
#include "output/file/log_file.h"
#include "process_state.h"

#include <pthread.h>

namespace Vostrel::Log::detail {
namespace {

// The file that was the output when the fork began: the same thread forks,
// so it cannot change before the fork returns.
LogFile* FileAcrossFork = nullptr;

void beforeFork() {
    lockRegistryForFork();
    lockStreamsForFork();
    FileAcrossFork = OwnedFileStream.load();
    if (FileAcrossFork) FileAcrossFork->lockForFork();
    lockTimeConversion();
}

void afterFork(bool inChild) {
    unlockTimeConversion();
    if (FileAcrossFork) FileAcrossFork->unlockAfterFork(inChild);
    FileAcrossFork = nullptr;
    unlockStreamsAfterFork(inChild);
    unlockRegistryAfterFork();
}

void inParent() {
    afterFork(false);
}

void inChild() {
    afterFork(true);
}

} // namespace

void prepareForFork() {
    static const bool Registered = pthread_atfork(beforeFork, inParent, inChild) == 0;
    (void)Registered;
}

} // namespace Vostrel::Log::detail
