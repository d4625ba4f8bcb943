// Writes a log back with its frame lines symbolized and every other line as
// it was. A description's Module lines come after its frames, so a frame line
// waits, and the lines after it with it, until the Module line of its module
// arrives, or the next description opens, or the log ends.
#ifndef VOSTREL_TOOLS_SYMBOLIZE_LOG_REWRITER_H
#define VOSTREL_TOOLS_SYMBOLIZE_LOG_REWRITER_H

#include "crash_lines.h"
#include "frame_symbolizer.h"

#include <deque>
#include <optional>
#include <ostream>
#include <string>

namespace vostrel_symbolize {

class LogRewriter {
public:
    LogRewriter(FrameSymbolizer& symbolizer, std::ostream& out)
        : symbolizer(symbolizer), out(out) {}

    // One line, without its line end; `ended` is false for a last line that
    // had none, which is written back without one.
    void take(std::string line, bool ended = true);
    // The log's end: the frames still waiting have no Module line.
    void finish();

private:
    struct Waiting {
        std::string line;
        std::optional<FrameLine> frame;
        std::optional<ModuleBuild> build; // set once known: the line can go out
        bool ended;
    };
    // The frames still waiting will have no Module line.
    void endDescription();
    void writeReady();
    void write(const Waiting& waiting);

    FrameSymbolizer& symbolizer;
    std::ostream& out;
    std::deque<Waiting> waiting;
};

} // namespace vostrel_symbolize

#endif
