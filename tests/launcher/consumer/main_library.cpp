// A main library built against the installed package alone: its entry logs
// through the facility of the ravo that runs it.
#include <vostrel/log.h>

extern "C" __attribute__((visibility("default"))) int bootstrapVirelMain(int, char**) {
    using namespace Vostrel;
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "logged by the consumer";
    return 7;
}
