#include "ravo_site.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

namespace edges_test {

RavoSite::RavoSite(const path& library) : ravo_(ravo_test::installRavo(dir_.path() / "app")) {
    ravo_test::installMainLibrary(library, dir_.path() / "app");
    ravo_test::fs::create_directories(file("home"));
}

RunOptions RavoSite::options(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& extra) const {
    RunOptions o;
    o.executable = ravo_;
    o.argv = {ravo_.string()};
    o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
    o.env = ravo_test::baseEnvironment(file("home"));
    o.env.insert(o.env.end(), extra.begin(), extra.end());
    return o;
}

// The child tells its id through a pipe before it execs, so that the run
// can be ended whatever the program does.
BackgroundRun::BackgroundRun(RunOptions options) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    const std::function<std::string()> before = options.inChild;
    options.inChild = [before, writeEnd = report[1]] {
        const pid_t me = getpid();
        if (write(writeEnd, &me, sizeof me) != sizeof me) return std::string("cannot report pid");
        return before ? before() : std::string();
    };
    result_ = std::async(std::launch::async, ravo_test::run, options);
    pollfd ready{report[0], POLLIN, 0};
    pid_t child = -1;
    if (poll(&ready, 1, 30000) == 1 && read(report[0], &child, sizeof child) == sizeof child)
        pid_ = child;
    close(report[0]);
    close(report[1]);
}

BackgroundRun::~BackgroundRun() {
    if (!ended_ && pid_ > 0) end(SIGKILL);
}

RunResult BackgroundRun::end(int signal) {
    ended_ = true;
    // Once the run has been waited for, its id may be another process's.
    const bool running = result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (pid_ > 0 && running) kill(pid_, signal);
    return result_.get();
}

} // namespace edges_test
