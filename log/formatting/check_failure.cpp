// The line of a failed VOSTREL_CHECK: composed as any line, at Error on
// channel 0 whatever the configuration says, written through, and followed
// by abort(), so that the crash handlers, where installed, write the lines
// still pending and describe the crash as for any other SIGABRT.
#include <vostrel/log.h>

#include <cstdlib>
#include <cstring>

namespace Vostrel::Log::detail {

CheckFailure::CheckFailure(const char* condition, const char* file, int line, int savedErrno,
                           Placed)
    : Line(Level::Error, Forced{}), file_(file), line_(line), errno_(savedErrno), placed_(0) {
    *this << "Check failed: " << condition;
}

Line& CheckFailure::at() {
    *this << " at " << file_ << ':' << line_ << ": ";
    placed_ = composedSize();
    return *this;
}

CheckFailure::~CheckFailure() {
    // Without extra operands the place ends the line.
    if (composedSize() == placed_) takeBack(2);
    if (errno_ >= 0) appendErrnoText(errno_);
    finishNow();
    std::abort();
}

} // namespace Vostrel::Log::detail
