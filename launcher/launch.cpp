#include "launch.h"

#include "executable_directory.h"
#include "library_file_check.h"
#include "own_facility_check.h"
#include "resource_limits.h"

#include <vostrel/log.h>

#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using EntryFunction = int (*)(int, char**);

// From here on a write to a closed pipe fails that one write: the status that
// the process ends with stays the entry's. Only set once the entry has
// returned, so that the main library's own disposition held while it ran.
void ignoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

// dlerror() can be null (a symbol whose value is null, say); never stream a null.
const char* loaderError() {
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

} // namespace

void setTorchEnvironment() {
    setenv("TORCH_CUDNN_V8_API_DISABLED", "1", 1);
    setenv("PYTORCH_ENABLE_MPS_FALLBACK", "1", 1);
}

int launchMainLibrary(int argc, char** argv, const char* libraryFileName, const char* entrySymbol) {
    raiseResourceLimits();
    // Before anything of the main library runs, so that a crash anywhere in
    // it still leaves its log lines in the file.
    Vostrel::Log::installCrashHandlers();

    std::string whyNoPath;
    const std::optional<std::string> libraryPath =
        ravo::pathBesideExecutable(libraryFileName, whyNoPath);
    if (!libraryPath) {
        std::cerr << "Failed to load " << libraryFileName << ": " << whyNoPath << std::endl;
        return 1;
    }

    if (const std::optional<std::string> fault = whyLoaderWouldFault(*libraryPath)) {
        std::cerr << "Failed to load " << libraryFileName << ": " << *fault << std::endl;
        return 1;
    }

    // Never closed: the application runs from this library until _exit.
    void* library = dlopen(libraryPath->c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        std::cerr << "Failed to load " << libraryFileName << ": " << loaderError() << std::endl;
        return 1;
    }

    // Refused before its entry runs: its lines would go to its own facility.
    if (const std::optional<std::string> copy = objectWithOwnFacility()) {
        std::cerr << "Failed to load " << libraryFileName << ": " << *copy
                  << " carries its own copy of Vostrel::Log; link a main library with "
                     "Vostrel::Log (pkg-config vostrel-log), not the standalone library"
                  << std::endl;
        return 1;
    }

    dlerror();
    auto entry = reinterpret_cast<EntryFunction>(dlsym(library, entrySymbol));
    if (!entry) {
        std::cerr << "Failed to find RAVO's main entry point: " << loaderError() << std::endl;
        return 1;
    }

    Vostrel::Log::setStream(std::cerr);
    return entry(argc, argv);
}

void flushOutputBeforeExit() {
    ignoreBrokenPipes();
    // The output that the facility owns. A stream that the main library
    // handed to Log::setStream is its own, and may have died with the entry.
    Vostrel::Log::writePendingOutput();
    std::cout.flush();
    std::clog.flush();
    std::cerr.flush();
    // Every C stream, those the main library opened and never closed too.
    std::fflush(nullptr);
}
