/*
 * Reads an exit status from the command line and logs sample lines that end with the status passed
 * in; the two functions share no state.
 */
#include "demo_logic.h"

#include <vostrel/log.h>

#include <cstdlib>
#include <cstring>

using namespace Vostrel;

namespace corven_demo {

int requestedStatus(int argc, char** argv) {
    // Stops one short of the end so that argv[i + 1] is a real argument: with "ravo --exit", argc
    // is 2, the body never runs and the result is 0.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--exit") == 0) return std::atoi(argv[i + 1]);
    return 0;
}

void logSamples(int status) {
    // The level defaults to Error; VOSTREL_LOG_LEVEL may still say otherwise.
    Log::setLevel(Log::Level::Message, true);
    Log::Channel render("render");
    Log::Channel net("net");
    Log::enableChannel(render);
    Log::enableChannel(net);
    Log::addTerseChannel(net);

    VOSTREL_LOG_FIRST_N(Message, 1) << "demo main library running"; // once a process
    VOSTREL_LOG(Warning, render) << "full header on a named channel";
    VOSTREL_LOG(Message, net) << "short header on a terse channel";
    VOSTREL_LOG(Verbose, render) << "declined: above the level";
    VOSTREL_LOG(Message) << "returning " << status;
}

} // namespace corven_demo
