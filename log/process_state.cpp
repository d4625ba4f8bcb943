// The facility's process-wide strings and the exit-time release of the log
// file, set up by this one initialiser in this order so that an ordinary exit
// tears them down in reverse: HeaderPrefix, then the log file (written out),
// then LogFilePath. It also arranges that fork() finds none of
// the facility's locks held.
#include "process_state.h"

#include "output/file/log_file.h"
#include "process/fork_handlers.h"

namespace Vostrel::Log {

std::string LogFilePath;

std::atomic<std::ostream*> CurrentStream{nullptr};
std::atomic<LogFile*> OwnedFileStream{nullptr};

namespace {
// At exit the log file is written out and kept, not destroyed: threads that
// still log meanwhile find it whole, and their lines from then on go
// nowhere, rather than half into the file.
struct OwnedFileStreamRelease {
    OwnedFileStreamRelease() { detail::prepareForFork(); }
    ~OwnedFileStreamRelease() { detail::writeLogFileFinally(); }
};
const OwnedFileStreamRelease ReleaseAtExit;
} // namespace

std::string HeaderPrefix;

} // namespace Vostrel::Log
