// Finds the file that holds a module's debug information by the module's
// build-id, in this order: the module at its printed path when its build-id
// is the same; the debug file under the debug root's .build-id/ tree; the
// debuginfod servers that DEBUGINFOD_URLS names.
#ifndef VOSTREL_TOOLS_SYMBOLIZE_DEBUG_FINDER_H
#define VOSTREL_TOOLS_SYMBOLIZE_DEBUG_FINDER_H

#include <string>

struct debuginfod_client;

namespace vostrel_symbolize {

struct DebugLookup {
    std::string file;   // empty when nothing was found
    std::string whyNot; // then: what each place said, for the reader of the log
};

class DebugFinder {
public:
    // `debugRoot` holds the .build-id/ tree (/usr/lib/debug on Debian).
    explicit DebugFinder(std::string debugRoot);
    ~DebugFinder();
    DebugFinder(const DebugFinder&) = delete;
    DebugFinder& operator=(const DebugFinder&) = delete;

    DebugLookup find(const std::string& modulePath, const std::string& buildId);

private:
    std::string underDebugRoot(const std::string& buildId, std::string& whyNot);
    std::string fromDebuginfod(const std::string& buildId, std::string& whyNot);

    std::string debugRoot;
    debuginfod_client* client = nullptr;
};

} // namespace vostrel_symbolize

#endif
