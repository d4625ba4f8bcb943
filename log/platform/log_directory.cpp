// The default log directory, for every platform unit: macOS gives every home
// its Library/Logs, other systems get it made on first use.
#include "platform/platform.h"

#if !defined(__APPLE__)
#include <sys/stat.h>
#endif

namespace Vostrel::Platform {

#if defined(__APPLE__)

void provideDefaultLogDirectory(const std::string&) {}

#else

namespace {
// The log directory holds what the application says about its user's work.
constexpr mode_t OwnerOnly = 0700;
} // namespace

void provideDefaultLogDirectory(const std::string& home) {
    // An empty home would put the directory at the root of the file system.
    if (home.empty()) return;
    // mkdir makes no parents, so a missing home stays missing; an existing
    // directory (EEXIST) is left as it is, whatever its mode.
    const std::string library = home + "/Library";
    mkdir(library.c_str(), OwnerOnly);
    mkdir((library + "/Logs").c_str(), OwnerOnly);
}

#endif

} // namespace Vostrel::Platform
