// Turns one frame line into the lines that a reader wants: each function at
// the address, demangled, with its file and line, or the line as it was with
// the reason it could not be resolved.
#ifndef VOSTREL_TOOLS_SYMBOLIZE_FRAME_SYMBOLIZER_H
#define VOSTREL_TOOLS_SYMBOLIZE_FRAME_SYMBOLIZER_H

#include "crash_lines.h"
#include "debug_finder.h"
#include "source_lines.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vostrel_symbolize {

// What the log says of a frame's module: its Module line's build-id, if a
// Module line followed.
struct ModuleBuild {
    bool named = false;  // a Module line named the module
    std::string buildId; // empty for "build-id unknown"
};

class FrameSymbolizer {
public:
    explicit FrameSymbolizer(DebugFinder& finder) : finder(finder) {}

    std::vector<std::string> rewrite(const std::string& line, const FrameLine& frame,
                                     const ModuleBuild& build);

private:
    struct Module {
        std::unique_ptr<SourceLines> lines;
        std::string whyNot;
    };
    // Looked up once per build of a module: a debuginfod server is asked once.
    const Module& moduleFor(const std::string& path, const std::string& buildId);
    std::string whyNotResolved(const FrameLine& frame, const ModuleBuild& build,
                               SourceLookup& lookup);

    DebugFinder& finder;
    std::map<std::pair<std::string, std::string>, Module> modules;
};

} // namespace vostrel_symbolize

#endif
