// A program that ravo does not start (a tool, a test program), built against
// the installed package alone: it carries the facility itself. Given
// "abort", it ends with SIGABRT after logging.
#include <vostrel/log.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    using namespace Vostrel;
    // What ravo does for a main library: a crash still writes the lines that
    // the log file holds back.
    Log::installCrashHandlers();
    const Log::Channel tool("tool");
    Log::enableChannel(tool);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "error from the program";
    VOSTREL_LOG(Log::Level::Warning, tool) << "warning from the program";
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "message from the program";
    if (argc > 1 && std::strcmp(argv[1], "abort") == 0) std::abort();
    return 0;
}
