// A frame takes the first Module line for its module that follows it within
// its own description, even where a log holds the crashes of several builds:
// once the next description opens, the frames still waiting have none.
#include "log_rewriter.h"

namespace vostrel_symbolize {

void LogRewriter::take(std::string line, bool ended) {
    std::optional<FrameLine> frame = parseFrameLine(line);
    Waiting next{std::move(line), std::move(frame), std::nullopt, ended};
    if (!next.frame) {
        if (opensDescription(next.line)) endDescription();
        if (const std::optional<ModuleLine> module = parseModuleLine(next.line))
            for (Waiting& earlier : waiting)
                if (earlier.frame && !earlier.build && earlier.frame->module == module->path)
                    earlier.build = ModuleBuild{true, module->buildId};
        next.build = ModuleBuild{};
    } else if (next.frame->module.empty()) {
        next.build = ModuleBuild{};
    }
    waiting.push_back(std::move(next));
    writeReady();
}

void LogRewriter::finish() {
    endDescription();
    writeReady();
    out.flush();
}

void LogRewriter::endDescription() {
    for (Waiting& left : waiting)
        if (!left.build) left.build = ModuleBuild{};
}

void LogRewriter::writeReady() {
    while (!waiting.empty() && waiting.front().build) {
        write(waiting.front());
        waiting.pop_front();
    }
}

void LogRewriter::write(const Waiting& line) {
    if (!line.frame) {
        out << line.line << (line.ended ? "\n" : "");
        return;
    }
    for (const std::string& resolved : symbolizer.rewrite(line.line, *line.frame, *line.build))
        out << resolved << '\n';
}

} // namespace vostrel_symbolize
