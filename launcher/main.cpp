// ravo: prepares the process, loads the application's main library from the
// directory that holds this executable and runs its entry.
#include "launch.h"

#include <unistd.h>

int main(int argc, char** argv) {
    setTorchEnvironment();
    const int status =
        launchMainLibrary(argc, argv, "libcorven-15.2.3.dylib", "bootstrapVirelMain");
    // The process ends at once, without exit handlers or static destructors.
    flushOutputBeforeExit();
    _exit(status);
}
