// A main library's test code without a test framework, built against the
// test kit alone: a capture of the lines, a check, then the facility reset.
// Gives 0 when all did what they say.
#include <vostrel/log.h>
#include <vostrel/log_testing.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
    using namespace Vostrel;
    const Log::Channel tool("tool");
    Log::enableChannel(tool);
    std::vector<std::string> captured;
    {
        LogTesting::CapturedLog log;
        for (int i = 0; i < 3; ++i)
            VOSTREL_LOG_FIRST_N(Error, tool, 1) << "captured " << i;
        captured = log.bodies();
    }
    VOSTREL_CHECK_LE(captured.size(), 1u) << "one line at most, FIRST_N said"; // aborts if not
    LogTesting::resetLog();
    const bool reset = Log::level() == Log::Level::Error && !Log::isChannelEnabled(tool);
    if (captured != std::vector<std::string>{"captured 0"} || !reset) {
        std::fprintf(stderr, "kit_program: %zu lines captured, reset %d\n", captured.size(),
                     reset ? 1 : 0);
        return 1;
    }
    VOSTREL_LOG(Error) << "after the capture";
    return 0;
}
