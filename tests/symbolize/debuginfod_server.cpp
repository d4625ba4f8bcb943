// The port is one that the kernel just gave a socket of ours and took back:
// debuginfod takes no port 0. Should another program take it first, the
// server ends at once and is started again on another.
#include "debuginfod_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace symbolize_test {
namespace {

using Clock = std::chrono::steady_clock;

// Scanning a folder of one file takes a moment; a loaded machine may take
// many more.
constexpr auto ScanLimit = std::chrono::seconds(120);
// How long stop() waits after SIGTERM before it turns to SIGKILL.
constexpr auto StopLimit = std::chrono::seconds(30);
constexpr int Attempts = 5;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binding to port 0 lets the kernel choose, and getsockname() tells which port it chose; -1 when
// either call fails.
int freePort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(socket);
    return port;
}

// The status of GET `target` at 127.0.0.1:`port`; 0 when no answer came.
int httpStatus(int port, const std::string& target) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bounds each wait for a reply, so that a silent server cannot hold up start()'s polling for
    // good.
    const timeval patience{10, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address = loopback(port);
    int status = 0;
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // Zero-filled and read one byte short, so the text is terminated for atoi(). In "HTTP/1.1
        // 200 OK" the status begins at index 9, and more than 12 bytes are needed to hold it
        // whole.
        char reply[64] = {};
        // MSG_NOSIGNAL turns a connection closed by the peer into a failed send, where SIGPIPE
        // would end the test program.
        if (send(socket, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size()) &&
            recv(socket, reply, sizeof reply - 1, MSG_WAITALL) > 12 &&
            std::strncmp(reply, "HTTP/1.", 7) == 0)
            status = std::atoi(reply + 9);
    }
    close(socket);
    return status;
}

pid_t spawn(const std::filesystem::path& program, const std::filesystem::path& folder,
            const std::filesystem::path& scratch, int port) {
    // The strings are built before fork(), so the child has only system calls left to make before
    // it becomes the server.
    const std::string portText = std::to_string(port);
    const std::string database = (scratch / ("debuginfod-" + portText + ".sqlite")).string();
    const std::string log = (scratch / "debuginfod.log").string();
    const pid_t child = fork();
    if (child != 0) return child;
    // Appending keeps the output of every attempt in the one log.
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(output, 1);
    dup2(output, 2);
    // -F: index the ELF and DWARF files of the folder; no rescans, no grooming.
    execl(program.c_str(), "debuginfod", "-F", "-p", portText.c_str(), "-d", database.c_str(), "-t",
          "0", "-g", "0", "-c", "1", folder.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl() failed. _exit() skips the exit handlers and stdio buffers copied
    // from the test program, and start() sees a server that has ended.
    _exit(127);
}

// A true result has also reaped the child, so its process id may be given to another process:
// callers must set `process` to -1 at once.
bool hasEnded(pid_t process) {
    int status = 0;
    return waitpid(process, &status, WNOHANG) == process;
}

} // namespace

std::unique_ptr<DebuginfodServer> DebuginfodServer::start(const std::filesystem::path& program,
                                                          const std::filesystem::path& folder,
                                                          const std::filesystem::path& scratch,
                                                          const std::string& buildId,
                                                          std::string& whyNot) {
    const std::string target = "/buildid/" + buildId + "/debuginfo";
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const int port = freePort();
        if (port <= 0) continue;
        // The object owns the child from here on, so giving up or going to the next attempt ends
        // it through the destructor.
        std::unique_ptr<DebuginfodServer> server(
            new DebuginfodServer(spawn(program, folder, scratch, port), port));
        for (const auto deadline = Clock::now() + ScanLimit; Clock::now() < deadline;) {
            // Asked before the HTTP request, so that a reply from another program on the port is
            // not taken for that of a child already gone.
            if (hasEnded(server->process)) {
                server->process = -1;
                break;
            }
            // Any other status, 0 included while nothing listens yet, means asking again until the
            // deadline.
            if (httpStatus(port, target) == 200) return server;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Still running here means that the deadline passed, not that the port was taken, so no
        // other port is tried.
        if (server->process > 0) {
            whyNot = "debuginfod did not serve " + target + " within the limit";
            return nullptr;
        }
    }
    whyNot = "debuginfod ended at its start on every port tried (see its log in " +
             scratch.string() + ")";
    return nullptr;
}

DebuginfodServer::~DebuginfodServer() {
    stop();
}

std::string DebuginfodServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port);
}

void DebuginfodServer::stop() {
    // Makes a second call harmless, as when the destructor follows an explicit stop(). It also
    // keeps -1 from kill(), which would signal every process it may.
    if (process <= 0) return;
    kill(process, SIGTERM);
    for (const auto deadline = Clock::now() + StopLimit; Clock::now() < deadline;) {
        if (hasEnded(process)) {
            process = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(process, SIGKILL);
    // Can wait without a limit, since SIGKILL cannot be caught or ignored; it also leaves no
    // zombie behind.
    waitpid(process, nullptr, 0);
    process = -1;
}

} // namespace symbolize_test
