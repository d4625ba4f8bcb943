// A real debuginfod, run by a test: it serves one folder at a free port,
// asked at 127.0.0.1 only, and stops when the object goes.
#ifndef VOSTREL_TESTS_SYMBOLIZE_DEBUGINFOD_SERVER_H
#define VOSTREL_TESTS_SYMBOLIZE_DEBUGINFOD_SERVER_H

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace symbolize_test {

class DebuginfodServer {
public:
    // Starts `program` on `folder`, with its database and its log in
    // `scratch`, and waits until it serves the debug file of `buildId`:
    // until it has scanned the folder. Null, with why not, when it never did.
    static std::unique_ptr<DebuginfodServer> start(const std::filesystem::path& program,
                                                   const std::filesystem::path& folder,
                                                   const std::filesystem::path& scratch,
                                                   const std::string& buildId, std::string& whyNot);
    ~DebuginfodServer();
    DebuginfodServer(const DebuginfodServer&) = delete;
    DebuginfodServer& operator=(const DebuginfodServer&) = delete;

    // What DEBUGINFOD_URLS names it by.
    std::string url() const;
    // Ends it and waits for its end; the port then refuses connections.
    void stop();

private:
    DebuginfodServer(pid_t process, int port) : process(process), port(port) {}

    pid_t process;
    int port;
};

} // namespace symbolize_test

#endif
