#include "harness.h"

#include "emulation.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace ravo_test {

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and the finished name
    // is read back from that same string.
    std::string pattern = (fs::temp_directory_path() / "ravo-test-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
    Path = pattern;
    // Traversable by others, for the cases that run as an unprivileged user.
    fs::permissions(Path, fs::perms(0755));
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the test process.
    std::error_code ignored;
    fs::remove_all(Path, ignored);
}

void copyFile(const fs::path& from, const fs::path& to, fs::perms mode) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // The mode comes last: with perms::none, as the unreadable-library case asks, the bytes are
    // already in place when access goes.
    fs::permissions(to, mode);
}

fs::path installRavo(const fs::path& directory) {
    copyFile(RAVO_EXECUTABLE, directory / "ravo");
    return directory / "ravo";
}

fs::path installMainLibrary(const fs::path& library, const fs::path& directory) {
    copyFile(library, directory / MainLibraryName);
    return directory / MainLibraryName;
}

std::string readFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller starts a program that reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> baseEnvironment(const fs::path& home) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
}

namespace {

[[noreturn]] void failInChild(int reportFd, const std::string& why) {
    (void)!write(reportFd, why.data(), why.size());
    // _exit, not exit: the forked child must not run the test process's exit handlers or flush its
    // copied stdio buffers a second time.
    _exit(127);
}

// Does one read of at most 64 KiB, so callers loop until `open` turns false. End of file and
// errors close the stream; EINTR leaves it open for another try.
void drain(int fd, std::string& into, bool& open) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
        open = false;
}

} // namespace

RunResult run(const RunOptions& options) {
    int outPipe[2], errPipe[2], reportPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(reportPipe, O_CLOEXEC))
        throw std::runtime_error("pipe2 failed");

    std::vector<std::string> argvStrings = options.argv;
    if (argvStrings.empty()) argvStrings.push_back(options.executable.string());
    std::vector<char*> argv, envp;
    for (std::string& arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = options.env;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int report = reportPipe[1];
        const int out = options.stdoutFd >= 0 ? options.stdoutFd : outPipe[1];
        if (dup2(out, 1) < 0 || dup2(errPipe[1], 2) < 0) failInChild(report, "dup2 failed");
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
            failInChild(report, "chdir failed: " + std::string(strerror(errno)));
        for (const auto& [resource, limit] : options.limits)
            if (setrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0)
                failInChild(report, "setrlimit(" + std::to_string(resource) +
                                        ") failed: " + strerror(errno));
        if (options.inChild) {
            const std::string why = options.inChild();
            if (!why.empty()) failInChild(report, why);
        }
        execve(options.executable.c_str(), argv.data(), envp.data());
        failInChild(report, "execve failed: " + std::string(strerror(errno)));
    }

    close(outPipe[1]);
    close(errPipe[1]);
    close(reportPipe[1]);
    RunResult result;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        fds[0].fd = outOpen ? outPipe[0] : -1;
        fds[1].fd = errOpen ? errPipe[0] : -1;
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            const std::size_t before = result.out.size();
            drain(outPipe[0], result.out, outOpen);
            if (options.onOutput && result.out.size() > before) options.onOutput(pid, result.out);
        }
        if (fds[1].revents) drain(errPipe[0], result.err, errOpen);
    }
    bool reportOpen = true;
    while (reportOpen)
        drain(reportPipe[0], result.setupError, reportOpen);
    close(outPipe[0]);
    close(errPipe[0]);
    close(reportPipe[0]);
    result.err = emulation::withoutEmulatorNotes(result.err);

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        result.exited = true;
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

std::function<std::string()> standardErrorTo(const fs::path& path) {
    // The path is captured by value because the hook runs later, in the child, when the caller's
    // argument may be gone.
    return [path] {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0)
            return "cannot redirect stderr: " + std::string(strerror(errno));
        // Descriptor 2 holds the file now; the spare one has no close-on-exec flag and would leak
        // into the program.
        close(fd);
        return std::string();
    };
}

std::string loseRightToRaiseHardLimits() {
    // Out of the bounding set, so that exec cannot give it back to root;
    // then out of this process's own sets.
    prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) == 0) {
        // Capabilities span two 32-bit words. CAP_SYS_RESOURCE is 24, so this gives bit 24 of word
        // 0.
        const unsigned bit = 1u << (CAP_SYS_RESOURCE % 32);
        auto& word = data[CAP_SYS_RESOURCE / 32];
        word.effective &= ~bit;
        word.permitted &= ~bit;
        word.inheritable &= ~bit;
        syscall(SYS_capset, &header, data);
    }
    if (geteuid() == 0 && prctl(PR_CAPBSET_READ, CAP_SYS_RESOURCE, 0, 0, 0) != 0)
        return "CAP_SYS_RESOURCE stays in the bounding set: exec would give it back";
    // The proof: a hard limit one above the current one must be refused.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return "getrlimit failed";
    // RLIM_INFINITY is the largest rlim_t: adding one would wrap to 0, and the proof below would
    // test a lower limit instead of a higher one.
    if (limit.rlim_max == RLIM_INFINITY) return "the open-files hard limit is unlimited already";
    rlimit higher = limit;
    higher.rlim_max = limit.rlim_max + 1;
    if (setrlimit(RLIMIT_NOFILE, &higher) == 0) return "this process can still raise a hard limit";
    if (errno != EPERM)
        return "raising a hard limit failed with " + std::string(strerror(errno)) + ", not EPERM";
    return "";
}

std::string becomeNobody() {
    // The order matters: once setuid has given up root, setgroups and setgid would be refused.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        return "cannot become nobody: " + std::string(strerror(errno));
    if (geteuid() != 65534) return "still not nobody";
    return "";
}

Report parseReport(const std::string& text) {
    Report report;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Lines without '=' are
        // skipped, and a repeated key keeps its last value.
        const std::string::size_type equals = line.find('=');
        if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return report;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // unsigned char keeps bytes from 0x80 up from becoming negative indexes: "\xff" gives "ff",
    // and "1" gives "31".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

std::string loaderText(const fs::path& path, const char* symbol,
                       const std::function<std::string()>& inChild) {
    // In a child, so that nothing that does load runs in the test process.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::string text = inChild ? inChild() : std::string();
        if (text.empty()) {
            // Clears any earlier error, so that the text read below belongs to this load.
            dlerror();
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
            if (!handle)
                text = dlerror();
            else if (symbol && !dlsym(handle, symbol))
                text = dlerror();
        }
        (void)!write(report[1], text.data(), text.size());
        // _exit also keeps the loaded library's destructors and exit handlers from running.
        _exit(0);
    }
    close(report[1]);
    std::string text;
    for (bool open = true; open;)
        drain(report[0], text, open);
    close(report[0]);
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return text;
}

} // namespace ravo_test
