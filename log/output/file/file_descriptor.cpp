// The log file's one descriptor number, and files taking its place
// (file_descriptor.h).
#include "output/file/file_descriptor.h"

#include "output/write_whole.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace Vostrel::Log::detail {
namespace {

std::atomic<int> FileDescriptor{-1};

} // namespace

int logFileDescriptor() noexcept {
    return FileDescriptor.load();
}

void adoptLogFileDescriptor(int opened) noexcept {
    const int current = FileDescriptor.load();
    if (current < 0 || !Platform::replaceDescriptor(opened, current)) {
        FileDescriptor.store(opened);
        if (current >= 0) ::close(current);
        forgetDescriptor(opened);
        return;
    }
    // The same number, another file: a FIFO, say, where a regular file was.
    forgetDescriptor(current);
    ::close(opened);
}

void releaseLogFileDescriptor() noexcept {
    const int current = FileDescriptor.load();
    if (current < 0) return;
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0 && Platform::replaceDescriptor(nothing, current)) {
        ::close(nothing);
        return;
    }
    if (nothing >= 0) ::close(nothing);
    FileDescriptor.store(-1);
    ::close(current);
}

} // namespace Vostrel::Log::detail
