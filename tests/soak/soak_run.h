// One soak run: the main library under a copy of the real ravo in a
// directory of its own, ended as the setting says (the runner sends SIGTERM
// and SIGKILL itself, part-way through the workers' lines), its fork
// children reaped, and every output checked.
#ifndef VOSTREL_TESTS_SOAK_SOAK_RUN_H
#define VOSTREL_TESTS_SOAK_SOAK_RUN_H

#include "soak_check.h"

#include <chrono>
#include <filesystem>

namespace soak {

struct RunSetting {
    Ending ending = Ending::Return;
    int threads = 16;
    int lines = 1000;
    unsigned seed = 0;
    std::filesystem::path ravo;      // beside the soak's main library
    std::filesystem::path directory; // made afresh; the outputs stay in it
    std::chrono::seconds limit{30};  // for the run, and again for its fork children
};

// Makes this process the reaper of the fork children that a run leaves
// behind, so that their statuses can be checked too. Call it once, first.
bool becomeReaper();

Tally runOnce(const RunSetting& setting);

} // namespace soak

#endif
