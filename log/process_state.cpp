// The facility's process-wide strings and the exit-time release of the log
// file. Both strings live until the process ends, so that a line logged by
// a static destructor that runs after this unit's (one of an object built
// before the facility, in the program's own files) still finds them. It
// also arranges that fork() finds none of the facility's locks held.
#include "process_state.h"

#include "output/file/log_file.h"
#include "platform/platform.h"
#include "process/fork_handlers.h"

namespace Vostrel::Log {
namespace {

// Room for an object that is built but never destroyed.
template <class T>
union NeverDestroyed {
    NeverDestroyed() : value() {}
    ~NeverDestroyed() {}
    T value;
};
NeverDestroyed<std::string> LogFilePathRoom;
NeverDestroyed<std::string> HeaderPrefixRoom;

} // namespace

// Constant-initialised: usable before the strings' constructors have run.
std::string& LogFilePath = LogFilePathRoom.value;
std::string& HeaderPrefix = HeaderPrefixRoom.value;

std::atomic<std::uint32_t> HeaderTextGeneration{0};
std::atomic<std::ostream*> CurrentStream{nullptr};
std::atomic<LogFile*> OwnedFileStream{nullptr};

namespace {

void writeAtQuickExit() {
    detail::writeLogFileFinally();
}

// At exit the log file is written out and kept, not destroyed: threads that
// still log meanwhile find it whole, and their lines from then on go
// nowhere, rather than half into the file. The exiting thread's own later
// lines (its static destructors that run after this one) are written at once
// (log_file.h). quick_exit runs no static destructor: its handler writes the
// pending lines.
struct OwnedFileStreamRelease {
    OwnedFileStreamRelease() {
        detail::prepareForFork();
        Platform::runAtQuickExit(writeAtQuickExit);
    }
    ~OwnedFileStreamRelease() { detail::writeLogFileFinally(); }
};
const OwnedFileStreamRelease ReleaseAtExit;

} // namespace
} // namespace Vostrel::Log
