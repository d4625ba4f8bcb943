// A main library built against Vostrel alone: its entry logs through the
// facility of the ravo that runs it. Built with CMake, it is declared as
// vostrel_add_main_library declares it: the plain extern "C" here is enough.
// Given "assert", it fails an assert, which only a build without NDEBUG keeps.
#include <vostrel/log.h>

#include <cassert>
#include <cstring>

extern "C" int bootstrapVirelMain(int argc, char** argv) {
    using namespace Vostrel;
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "logged by the consumer";
    assert(!(argc > 1 && std::strcmp(argv[1], "assert") == 0));
    return 7;
}
