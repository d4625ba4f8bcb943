// A main library for the launch benchmark: a C++ library built against
// Vostrel::Log with the static state such a library has (iostreams, strings,
// a table built at load time), whose entry returns 0 at once. It references
// nothing of the facility, so that the minimal loader, which carries no
// facility, can load this very file too.
#include <vostrel/log.h>

#include <iostream>
#include <map>
#include <string>

namespace {

const std::map<std::string, int> Settings = {
    {"render.threads", 4}, {"cache.megabytes", 256}, {"ui.scale", 2}};

} // namespace

extern "C" __attribute__((visibility("default"))) int bootstrapVirelMain(int, char**) {
    return Settings.empty() ? 1 : 0;
}
