// Runs an edges fixture under a copy of the real ravo, to its end or in the
// background, and waits for what a run leaves behind.
#ifndef VOSTREL_TESTS_EDGES_RAVO_SITE_H
#define VOSTREL_TESTS_EDGES_RAVO_SITE_H

#include "harness.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace edges_test {

using ravo_test::RunOptions;
using ravo_test::RunResult;
using ravo_test::fs::path;

// Waits until `done` holds, for at most `limit`; whether it came to hold.
template <class Condition>
bool eventually(Condition done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The child's status once it has ended, or nothing when it is still running
// after `limit` (it is killed then).
inline std::optional<int> statusWithin(pid_t child, std::chrono::seconds limit) {
    int status = 0;
    if (eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, limit)) return status;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return std::nullopt;
}

// A directory of its own holding a copy of ravo with `library` beside it as
// the main library, and whatever files a run writes.
class RavoSite {
public:
    explicit RavoSite(const path& library);

    path file(const std::string& name) const { return dir_.path() / name; }
    // ravo with `arguments`, in the usual small environment and `extra`.
    RunOptions options(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& extra = {}) const;

private:
    ravo_test::TempDir dir_;
    path ravo_;
};

// A run that goes on while the test looks at it; killed, if it still runs,
// when the object goes.
class BackgroundRun {
public:
    explicit BackgroundRun(RunOptions options);
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // The process's id, or -1 when it could not be started.
    pid_t pid() const { return pid_; }
    // Sends `signal` and waits for the run's end.
    RunResult end(int signal);

private:
    std::future<RunResult> result_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

} // namespace edges_test

#endif
