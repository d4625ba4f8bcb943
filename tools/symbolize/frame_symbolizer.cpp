// A resolved frame keeps its header, index, address and module part, so it
// still reads as a frame line and lines up with the log it came from; the
// functions inlined at the address come first, each on a line of its own
// marked "(inlined)", and the function that holds the code carries the
// module part. A frame that is not resolved keeps its line, but for a
// function that the handler gave mangled (it demangles only names short
// enough for a signal stack), which is demangled.
#include "frame_symbolizer.h"

#include "demangle.h"

namespace vostrel_symbolize {
namespace {

std::string hex(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

std::string located(const SourceFrame& source) {
    std::string text = source.function;
    if (source.file.empty()) return text;
    text += " at " + source.file;
    if (source.line > 0) text += ":" + std::to_string(source.line);
    return text;
}

// The line with its function part demangled where it is a mangled name.
std::string withFunctionDemangled(const std::string& line, const FrameLine& frame) {
    if (frame.function.rfind("_Z", 0) != 0) return line;
    const std::size_t start =
        frame.header.size() +
        ("#" + std::to_string(frame.index) + " " + frame.address + " ").size();
    if (line.compare(start, frame.function.size(), frame.function) != 0) return line;
    return line.substr(0, start) + demangled(frame.function) +
           line.substr(start + frame.function.size());
}

} // namespace

const FrameSymbolizer::Module& FrameSymbolizer::moduleFor(const std::string& path,
                                                          const std::string& buildId) {
    const auto key = std::make_pair(path, buildId);
    if (const auto known = modules.find(key); known != modules.end()) return known->second;
    Module module;
    const DebugLookup lookup = finder.find(path, buildId);
    if (lookup.file.empty())
        module.whyNot = lookup.whyNot;
    else
        module.lines = SourceLines::open(lookup.file, module.whyNot);
    return modules.emplace(key, std::move(module)).first->second;
}

std::string FrameSymbolizer::whyNotResolved(const FrameLine& frame, const ModuleBuild& build,
                                            SourceLookup& lookup) {
    if (frame.module.empty()) return "no module holds the address";
    if (!build.named) return "no Module line gives the build-id of " + frame.module;
    if (build.buildId.empty()) return frame.module + " has no build-id to find its debug file by";
    const Module& module = moduleFor(frame.module, build.buildId);
    if (!module.lines) return module.whyNot;
    lookup = module.lines->at(frame.moduleOffset);
    return lookup.whyNot;
}

std::vector<std::string> FrameSymbolizer::rewrite(const std::string& line, const FrameLine& frame,
                                                  const ModuleBuild& build) {
    SourceLookup lookup;
    const std::string whyNot = whyNotResolved(frame, build, lookup);
    if (lookup.frames.empty())
        return {withFunctionDemangled(line, frame) + " [not resolved: " + whyNot + "]"};

    const std::string start =
        frame.header + "#" + std::to_string(frame.index) + " " + frame.address + " ";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i + 1 < lookup.frames.size(); ++i)
        lines.push_back(start + located(lookup.frames[i]) + " (inlined)");
    lines.push_back(start + located(lookup.frames.back()) + " (" + frame.module + "+" +
                    hex(frame.moduleOffset) + ")");
    return lines;
}

} // namespace vostrel_symbolize
