/*
 * Gives the symbolizer's tests their material: a log for each way the stripped fixture can end,
 * and independent answers about the same code from other tools. fixtureLog() runs a case on first
 * request through runOnce(), which takes the library's path from the log's own frames and that
 * file's build-id from readelf. fixtureFunctionAt() names offsets from an nm table of the
 * unstripped build, read once. Logs and table stay in function-local statics until the program
 * ends, and the map of logs has no lock, so call fixtureLog() from one thread at a time.
 */
#include "crash_log.h"

#include "crash_lines.h"
#include "crash_site.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>

namespace symbolize_test {
namespace {

using vostrel_symbolize::FrameLine;

std::string hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string modulePartOf(const FrameLine& frame) {
    if (frame.module.empty()) return "(?)";
    return "(" + frame.module + "+" + hex(frame.moduleOffset) + ")";
}

CrashLog runOnce(Described run) {
    // One site for every run: the frames name the same library path.
    static crash_test::CrashSite site = crash_test::CrashSite::underRavo(FIXTURE_STRIPPED);
    crash_test::RunResult result;
    switch (run) {
    case Described::Crash:
        result = site.run();
        break;
    case Described::Quit:
        result = site.run({"quit"}, crash_test::RunSetting{{}, {SIGQUIT}});
        break;
    case Described::Describe:
        result = site.run({"describe"}, {}, {"VOSTREL_LOG_HEADER=precise"});
        break;
    }
    CrashLog log;
    log.howItEnded = crash_test::howItEnded(result) + "; standard error:\n" + result.err;
    log.text = site.logText();
    // The leading slash makes the whole file name match, not just the end of a longer one.
    const std::string name = std::string("/") + ravo_test::MainLibraryName;
    for (const std::string& line : linesOf(log.text))
        if (const std::optional<ParsedFrame> frame = parseFrame(line))
            if (frame->module.size() > name.size() &&
                frame->module.compare(frame->module.size() - name.size(), name.size(), name) == 0) {
                log.library = frame->module;
                break;
            }
    // With no matching frame, library and buildId both stay empty and readelf is not run.
    if (!log.library.empty()) log.buildId = buildIdOf(log.library);
    return log;
}

struct Symbol {
    std::uint64_t size;
    std::string name;
};

// The unstripped build's functions by their start, from nm.
std::map<std::uint64_t, Symbol> fixtureFunctions() {
    ravo_test::RunOptions options;
    options.executable = NM_TOOL;
    options.argv = {NM_TOOL, "--demangle", "--print-size", "--defined-only", FIXTURE_BUILT};
    const ravo_test::RunResult result = ravo_test::run(options);
    std::map<std::uint64_t, Symbol> functions;
    for (const std::string& line : linesOf(result.out)) {
        std::istringstream fields(line);
        std::string start, size, type, name;
        // A symbol without a size has one field fewer, so its name lands in `type` and the line is
        // skipped.
        if (!(fields >> start >> size >> type) || (type != "t" && type != "T")) continue;
        // The rest of the line is taken because demangled names hold spaces, as in "f(int, char)".
        std::getline(fields >> std::ws, name);
        functions[std::stoull(start, nullptr, 16)] = {std::stoull(size, nullptr, 16), name};
    }
    return functions;
}

} // namespace

const CrashLog& fixtureLog(Described run) {
    static std::map<Described, CrashLog> logs;
    const auto known = logs.find(run);
    // Later insertions into a std::map move no element, so references handed out earlier stay
    // valid.
    return known != logs.end() ? known->second : logs.emplace(run, runOnce(run)).first->second;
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
    // If the digits run to the end of the output, `end` is npos and substr() stops at the end by
    // itself.
    const std::size_t end = result.out.find_first_not_of("0123456789abcdef", start);
    return result.out.substr(start, end - start);
}

int markedLine(const std::string& mark) {
    const std::vector<std::string> source = linesOf(ravo_test::readFile(FIXTURE_SOURCE));
    // The first line containing the mark wins, so no mark may be the beginning of a later one's
    // text.
    for (std::size_t i = 0; i < source.size(); ++i)
        if (source[i].find("// frame: " + mark) != std::string::npos)
            return static_cast<int>(i + 1);
    ADD_FAILURE() << "no line marked \"" << mark << "\" in " << FIXTURE_SOURCE;
    return 0;
}

std::string fixtureFunctionAt(std::uint64_t moduleOffset) {
    static const std::map<std::uint64_t, Symbol> functions = fixtureFunctions();
    // The candidate is the last function starting at or before the offset. With functions at
    // 0x1000 (size 0x20) and 0x1040, 0x1010 falls in the first, while 0x1030 lies in the gap and
    // gives an empty name.
    auto after = functions.upper_bound(moduleOffset);
    if (after == functions.begin()) return {};
    const auto& [start, symbol] = *std::prev(after);
    return moduleOffset < start + symbol.size ? symbol.name : std::string();
}

std::optional<ParsedFrame> parseFrame(const std::string& line) {
    const std::optional<FrameLine> frame = vostrel_symbolize::parseFrameLine(line);
    if (!frame) return std::nullopt;
    ParsedFrame parsed;
    // Rebuilt from the parsed fields, not cut out of the line.
    parsed.start = frame->header + "#" + std::to_string(frame->index) + " " + frame->address + " ";
    parsed.index = frame->index;
    parsed.module = frame->module;
    parsed.moduleOffset = frame->moduleOffset;
    parsed.modulePart = modulePartOf(*frame);
    return parsed;
}

std::vector<std::string> linesOf(const std::string& text) {
    return crash_test::splitLines(text).whole;
}

} // namespace symbolize_test
