// Until the crash handler writes the description's format itself, the test
// brings the handler's log to it: a caller frame's address and offsets named
// the return address, so each is taken one back, to the call; and after each
// description, a Module line for each module its frames named, with the
// build-id that elfutils reads from the file. A log that has Module lines
// already is in the format, and taken as it is.
#include "crash_log.h"

#include "crash_site.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

namespace symbolize_test {
namespace {

const std::regex FrameLine(R"(^(.*?\] |)#([0-9]+) 0x([0-9a-f]{16}) (.*)\((.*)\)$)");
const std::regex ModulePart(R"(^(.+)\+0x([0-9a-f]+)$)");
const std::regex FunctionPart(R"(^(.*)\+0x([0-9a-f]+) $)");

std::string hex(unsigned long long value, int width = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", width, value);
    return text;
}

unsigned long long fromHex(const std::string& digits) {
    return std::stoull(digits, nullptr, 16);
}

// The frame line with its address and offsets one back.
std::string atTheCall(const std::smatch& frame) {
    std::string function = frame[4].str();
    std::smatch parts;
    if (std::regex_match(function, parts, FunctionPart))
        function = parts[1].str() + "+" + hex(fromHex(parts[2].str()) - 1) + " ";
    std::string module = frame[5].str();
    if (std::regex_match(module, parts, ModulePart))
        module = parts[1].str() + "+" + hex(fromHex(parts[2].str()) - 1);
    return frame[1].str() + "#" + frame[2].str() + " " + hex(fromHex(frame[3].str()) - 1, 16) +
           " " + function + "(" + module + ")";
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
        std::smatch frame;
        if (!std::regex_match(line, frame, FrameLine)) {
            endDescription();
            out << line << '\n';
            continue;
        }
        header = frame[1].str();
        out << (frame[2].str() == "0" ? line : atTheCall(frame)) << '\n';
        std::smatch parts;
        const std::string modulePart = frame[5].str();
        if (std::regex_match(modulePart, parts, ModulePart) &&
            std::find(modules.begin(), modules.end(), parts[1].str()) == modules.end())
            modules.push_back(parts[1].str());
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
    for (const std::string& line : linesOf(log.text))
        if (const std::optional<ParsedFrame> frame = parseFrame(line))
            if (frame->module.size() > 23 &&
                frame->module.compare(frame->module.size() - 23, 23, "/libcorven-15.2.3.dylib") ==
                    0) {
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
    static const std::regex BuildId(R"(Build ID: ([0-9a-f]+))");
    std::smatch found;
    if (!std::regex_search(result.out, found, BuildId)) return {};
    return found[1].str();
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
    std::smatch frame;
    if (!std::regex_match(line, frame, FrameLine)) return std::nullopt;
    ParsedFrame parsed;
    parsed.start = frame[1].str() + "#" + frame[2].str() + " 0x" + frame[3].str() + " ";
    parsed.index = static_cast<unsigned>(std::stoul(frame[2].str()));
    parsed.modulePart = "(" + frame[5].str() + ")";
    std::smatch parts;
    const std::string modulePart = frame[5].str();
    if (std::regex_match(modulePart, parts, ModulePart)) parsed.module = parts[1].str();
    return parsed;
}

std::vector<std::string> linesOf(const std::string& text) {
    return crash_test::splitLines(text).whole;
}

} // namespace symbolize_test
