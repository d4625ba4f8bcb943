// A program that ravo does not start (a tool, a test program), built against
// the installed package alone: it carries the facility itself.
#include <vostrel/log.h>

int main() {
    using namespace Vostrel;
    const Log::Channel tool("tool");
    Log::enableChannel(tool);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "error from the program";
    VOSTREL_LOG(Log::Level::Warning, tool) << "warning from the program";
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "message from the program";
    return 0;
}
