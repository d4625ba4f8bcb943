#include "soak_run.h"

#include "soak_record.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void pause() {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts ravo with the run's arguments, its standard output and error in
// files of the run's directory, core dumps off; its process id, or -1.
pid_t start(const RunSetting& setting) {
    const fs::path& dir = setting.directory;
    const int err = open((dir / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int out = open((dir / "stdout.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const std::vector<std::string> arguments = {
        setting.ravo.string(),           nameOf(setting.ending),
        std::to_string(setting.threads), std::to_string(setting.lines),
        std::to_string(setting.seed),    dir.string()};
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + dir.string()};
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t pid = err < 0 || out < 0 ? -1 : fork();
    if (pid == 0) {
        // A runner that is itself ended (a test's timeout) takes the run along.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (dup2(err, 2) < 0 || dup2(out, 1) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (err >= 0) close(err);
    if (out >= 0) close(out);
    return pid;
}

long loggedInAll(const Record& record) {
    long lines = 0;
    for (const auto& logged : record.logged)
        lines += logged.load();
    return lines;
}

// For SIGTERM and SIGKILL: waits until the workers are part-way through
// their lines, notes how far each got, and sends the signal.
void endFromOutside(const RunSetting& setting, pid_t pid, Record& record) {
    std::mt19937 random(setting.seed);
    const long total = static_cast<long>(setting.threads) * setting.lines;
    const long target = total / 5 + static_cast<long>(random() % (total * 3 / 5 + 1));
    const auto end = Clock::now() + setting.limit;
    while (loggedInAll(record) < target && Clock::now() < end) {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == pid)
            return; // it ended before the signal: its status will say so
        pause();
    }
    takeEndingSnapshot(record);
    kill(pid, setting.ending == Ending::Term ? SIGTERM : SIGKILL);
}

// Where each thread of a hung run waits, for the kept outputs, when gdb is
// there to say it.
void describeThreads(pid_t pid, const fs::path& file) {
    const std::string command = "command -v gdb >/dev/null && gdb -p " + std::to_string(pid) +
                                " -batch -ex 'thread apply all bt' >'" + file.string() + "' 2>&1";
    if (std::system(command.c_str()) != 0) fs::remove(file);
}

// A run that outlives its limit is ended by SIGKILL, and its lines checked
// as a killed run's, against how far each worker got by then (unless the
// ending had come already): the hang counts, not the lines never logged.
void waitForRun(const RunSetting& setting, pid_t pid, Record& record, RunEnd& end) {
    const auto limit = Clock::now() + setting.limit;
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < limit)
        pause();
    if (waited == 0) {
        end.hung = true;
        describeThreads(pid, setting.directory / "hung-threads.txt");
        if (!record.endingTaken.load()) takeEndingSnapshot(record);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// The fork children come to this process once their parent has gone.
void reapForkChildren(const RunSetting& setting, const Record& record, RunEnd& end) {
    const auto limit = Clock::now() + setting.limit;
    bool killed = false;
    for (;;) {
        int status = 0;
        const pid_t child = waitpid(-1, &status, WNOHANG);
        if (child > 0) {
            end.childStatuses.push_back(status);
        } else if (child < 0 && errno == ECHILD) {
            return;
        } else if (child < 0 && errno != EINTR) {
            return;
        } else if (!killed && Clock::now() > limit) {
            for (const auto& pid : record.forkPid)
                if (pid.load() > 0 && kill(pid.load(), SIGKILL) == 0) ++end.childrenHung;
            killed = true;
        } else {
            pause();
        }
    }
}

Expectation expectationOf(const RunSetting& setting, const Record& record) {
    Expectation expected;
    expected.ending = setting.ending;
    expected.threads = setting.threads;
    expected.lines = setting.lines;
    for (int t = 0; t < setting.threads; ++t) {
        if (record.endingTaken.load())
            expected.loggedAtEnding.push_back(static_cast<int>(record.loggedAtEnding[t].load()));
        expected.writtenBelow.push_back(static_cast<int>(record.writtenBelow[t].load()));
    }
    for (int k = 0; k < MaxForks; ++k)
        if (record.forkStarted[k].load()) {
            expected.forksStarted.push_back(k);
            if (record.forkAfterEnding[k].load()) expected.forksLate.push_back(k);
        }
    return expected;
}

std::vector<Output> outputsIn(const fs::path& dir) {
    std::vector<Output> outputs;
    for (const std::string name : {"a.log", "b.log", "stderr.log"})
        if (fs::exists(dir / name))
            outputs.push_back({name, readWhole(dir / name), name == "stderr.log"});
    return outputs;
}

} // namespace

bool becomeReaper() {
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

Tally runOnce(const RunSetting& setting) {
    fs::remove_all(setting.directory);
    fs::create_directories(setting.directory);
    Record* record = mapRecord((setting.directory / "record").c_str(), true);
    const pid_t pid = record ? start(setting) : -1;
    RunEnd end;
    if (pid < 0) {
        unmapRecord(record);
        Tally failed;
        failed.runs = 1;
        failed.wrongStatuses = 1;
        failed.notes.push_back("the run could not be started");
        return failed;
    }
    if (setting.ending == Ending::Term || setting.ending == Ending::Kill)
        endFromOutside(setting, pid, *record);
    waitForRun(setting, pid, *record, end);
    reapForkChildren(setting, *record, end);
    const Expectation expected = expectationOf(setting, *record);
    unmapRecord(record);
    return checkRun(expected, outputsIn(setting.directory), end);
}

} // namespace soak
