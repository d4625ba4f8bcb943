// The facility's process-wide strings and the exit-time release of the log
// file, set up by this one initialiser in this order so that an ordinary exit
// tears them down in reverse: HeaderPrefix, then the log file (written out
// and closed), then LogFilePath. It also arranges that fork() finds none of
// the facility's locks held.
#include "process_state.h"

#include "process/fork_safety.h"
#include "output/file/log_file.h"

#include <iostream>

namespace Vostrel::Log {

std::string LogFilePath;

std::atomic<std::ostream*> CurrentStream{nullptr};
std::atomic<LogFile*> OwnedFileStream{nullptr};

void releaseOwnedFileStream() {
    delete OwnedFileStream.exchange(nullptr);
}

namespace {
struct OwnedFileStreamRelease {
    OwnedFileStreamRelease() { detail::prepareForFork(); }
    ~OwnedFileStreamRelease() {
        // Nothing should log after this, but if something does it must not
        // write through a destroyed file.
        if (OwnedFileStream.load()) CurrentStream.store(&std::cerr);
        releaseOwnedFileStream();
    }
};
const OwnedFileStreamRelease ReleaseAtExit;
} // namespace

std::string HeaderPrefix;

} // namespace Vostrel::Log
