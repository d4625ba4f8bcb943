// The facility's process-wide strings and the exit-time release of the log
// file, set up by this one initialiser in this order so that an ordinary exit
// tears them down in reverse: HeaderPrefix, then the log file (flushed and
// closed), then LogFilePath.
#include "process_state.h"

#include <fstream>
#include <iostream>

namespace Vostrel::Log {

std::string LogFilePath;

std::ostream* CurrentStream = nullptr;
std::ofstream* OwnedFileStream = nullptr;

void releaseOwnedFileStream() {
    std::ofstream* owned = OwnedFileStream;
    OwnedFileStream = nullptr;
    delete owned;
}

namespace {
struct OwnedFileStreamRelease {
    ~OwnedFileStreamRelease() {
        // Nothing should log after this, but if something does it must not
        // write through a destroyed stream.
        if (CurrentStream == OwnedFileStream) CurrentStream = &std::cerr;
        releaseOwnedFileStream();
    }
};
const OwnedFileStreamRelease ReleaseAtExit;
} // namespace

std::string HeaderPrefix;

} // namespace Vostrel::Log
