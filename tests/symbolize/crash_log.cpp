// Until the crash handler writes the description's format itself, the test
// brings the handler's log to it: a caller frame's address and offsets named
// the return address, so each is taken one back, to the call; and after each
// description, a Module line for each module its frames named, with the
// build-id that elfutils reads from the file. A log that has Module lines
// already is in the format, and taken as it is.
#include "crash_log.h"

#include "crash_lines.h"
#include "crash_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace symbolize_test {
namespace {

using vostrel_symbolize::FrameLine;

std::string hex(std::uint64_t value, int width = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", width, static_cast<unsigned long long>(value));
    return text;
}

std::string modulePartOf(const FrameLine& frame) {
    if (frame.module.empty()) return "(?)";
    return "(" + frame.module + "+" + hex(frame.moduleOffset) + ")";
}

// The frame line with its address and offsets one back.
std::string atTheCall(FrameLine frame) {
    frame.moduleOffset -= 1;
    std::string line = frame.header + "#" + std::to_string(frame.index) + " " +
                       hex(std::stoull(frame.address, nullptr, 16) - 1, 16) + " ";
    if (!frame.function.empty()) line += frame.function + "+" + hex(frame.functionOffset - 1) + " ";
    return line + modulePartOf(frame);
}

std::string moduleLine(const std::string& header, const std::string& path) {
    const std::string id = buildIdOf(path);
    return header + "Module " + path + " build-id " + (id.empty() ? "unknown" : id);
}

std::string inDescriptionFormat(const std::string& log) {
    std::ostringstream out;
    std::vector<std::string> modules;
    std::string header;
    auto endDescription = [&] {
        for (const std::string& path : modules)
            out << moduleLine(header, path) << '\n';
        modules.clear();
    };
    for (const std::string& line : linesOf(log)) {
        const std::optional<FrameLine> frame = vostrel_symbolize::parseFrameLine(line);
        if (!frame) {
            endDescription();
            out << line << '\n';
            continue;
        }
        header = frame->header;
        out << (frame->index == 0 ? line : atTheCall(*frame)) << '\n';
        if (!frame->module.empty() &&
            std::find(modules.begin(), modules.end(), frame->module) == modules.end())
            modules.push_back(frame->module);
    }
    endDescription();
    return out.str();
}

CrashLog crashOnce() {
    static crash_test::CrashSite site = crash_test::CrashSite::underRavo(FIXTURE_STRIPPED);
    const crash_test::RunResult result = site.run();
    CrashLog log;
    log.howItEnded = crash_test::howItEnded(result) + "; standard error:\n" + result.err;
    const std::string text = site.logText();
    const bool hasModuleLines = text.find("] Module /") != std::string::npos;
    log.text = hasModuleLines ? text : inDescriptionFormat(text);
    const std::string name = std::string("/") + ravo_test::MainLibraryName;
    for (const std::string& line : linesOf(log.text))
        if (const std::optional<ParsedFrame> frame = parseFrame(line))
            if (frame->module.size() > name.size() &&
                frame->module.compare(frame->module.size() - name.size(), name.size(), name) == 0) {
                log.library = frame->module;
                break;
            }
    if (!log.library.empty()) log.buildId = buildIdOf(log.library);
    return log;
}

} // namespace

const CrashLog& fixtureCrash() {
    static const CrashLog log = crashOnce();
    return log;
}

std::string buildIdOf(const std::filesystem::path& file) {
    ravo_test::RunOptions options;
    options.executable = EU_READELF;
    options.argv = {EU_READELF, "--notes", file.string()};
    const ravo_test::RunResult result = ravo_test::run(options);
    const std::string label = "Build ID: ";
    const std::size_t at = result.out.find(label);
    if (at == std::string::npos) return {};
    const std::size_t start = at + label.size();
    const std::size_t end = result.out.find_first_not_of("0123456789abcdef", start);
    return result.out.substr(start, end - start);
}

int markedLine(const std::string& mark) {
    const std::vector<std::string> source = linesOf(ravo_test::readFile(FIXTURE_SOURCE));
    for (std::size_t i = 0; i < source.size(); ++i)
        if (source[i].find("// frame: " + mark) != std::string::npos)
            return static_cast<int>(i + 1);
    ADD_FAILURE() << "no line marked \"" << mark << "\" in " << FIXTURE_SOURCE;
    return 0;
}

std::optional<ParsedFrame> parseFrame(const std::string& line) {
    const std::optional<FrameLine> frame = vostrel_symbolize::parseFrameLine(line);
    if (!frame) return std::nullopt;
    ParsedFrame parsed;
    parsed.start = frame->header + "#" + std::to_string(frame->index) + " " + frame->address + " ";
    parsed.index = frame->index;
    parsed.module = frame->module;
    parsed.modulePart = modulePartOf(*frame);
    return parsed;
}

std::vector<std::string> linesOf(const std::string& text) {
    return crash_test::splitLines(text).whole;
}

} // namespace symbolize_test
