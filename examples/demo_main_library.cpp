// The demo main library: reports what ravo prepared for it, logs through the
// facility that ravo exports, and exits with the status given as --exit N.
#include "demo_logic.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void printSwitch(const char* name) {
    const char* value = std::getenv(name);
    std::printf("  %s=%s\n", name, value ? value : "(not set)");
}

// glibc types the resource as an enum of its own, other systems as int.
#if defined(__GLIBC__)
using ResourceId = __rlimit_resource_t;
#else
using ResourceId = int;
#endif

void printLimit(const char* label, ResourceId resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0) {
        std::printf("  %s: unreadable\n", label);
        return;
    }
    auto show = [](rlim_t value) {
        return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
    };
    std::printf("  %s: soft %s, hard %s\n", label, show(limit.rlim_cur).c_str(),
                show(limit.rlim_max).c_str());
}

} // namespace

// vostrel_add_main_library exports the entry under its plain name.
extern "C" int bootstrapVirelMain(int argc, char** argv) {
    std::printf("libcorven-15.2.3.dylib (demo) started by ravo\n");
    std::printf("arguments (%d):\n", argc);
    for (int i = 0; i < argc; ++i)
        std::printf("  [%d] \"%s\"\n", i, argv[i]);
    std::printf("environment:\n");
    printSwitch("TORCH_CUDNN_V8_API_DISABLED");
    printSwitch("PYTORCH_ENABLE_MPS_FALLBACK");
    std::printf("limits:\n");
    printLimit("open files", RLIMIT_NOFILE);
    printLimit("stack", RLIMIT_STACK);
    std::fflush(stdout);

    const int status = corven_demo::requestedStatus(argc, argv);
    corven_demo::logSamples(status);
    return status;
}
