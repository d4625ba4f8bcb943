// vostrel-symbolize [--debug-root DIR] [LOG...]: writes the logs (or standard
// input) to standard output with every crash frame line resolved to its
// functions, files and lines, and every other line as it was.
#include "debug_finder.h"
#include "frame_symbolizer.h"
#include "log_rewriter.h"

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Feeds each log in command-line order through a LogRewriter of its own, while one DebugFinder and
// one FrameSymbolizer serve the whole run, so a module looked up for one log is reused in the
// next. Bad usage exits with 2 before any log is read; an unreadable log or failed output gives 1.
constexpr const char* Usage =
    "usage: vostrel-symbolize [--debug-root DIR] [LOG...]\n"
    "Writes each LOG (standard input when none, or for '-') to standard output with\n"
    "every crash frame line resolved to the demangled function, file and line, the\n"
    "inlined functions included, and every other line as it is. A module's debug\n"
    "information is found by the build-id of its Module line: the module at its\n"
    "printed path, then DIR/.build-id/xx/yyyy.debug (DIR: /usr/lib/debug), then the\n"
    "debuginfod servers in DEBUGINFOD_URLS. A frame that cannot be resolved keeps\n"
    "its line, followed by the reason.\n";

struct Options {
    std::string debugRoot = "/usr/lib/debug";
    std::vector<std::string> logs;
};

// Fills `options`; false, with the usage on standard error, on a bad command line.
bool parse(int argc, char** argv, Options& options, bool& helpOnly) {
    // Help does not end the loop, so an unknown option after `-h` still fails.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            helpOnly = true;
        } else if (argument == "--debug-root" && i + 1 < argc) {
            options.debugRoot = argv[++i];
        } else if (argument.rfind("--debug-root=", 0) == 0) {
            // 13 is the length of `--debug-root=`: `--debug-root=/opt/dbg` leaves `/opt/dbg`.
            options.debugRoot = argument.substr(13);
        } else if (argument.size() > 1 && argument[0] == '-') {
            std::cerr << "vostrel-symbolize: unknown option " << argument << "\n" << Usage;
            return false;
        } else {
            // A lone `-` also lands here, since the option test above needs more than one
            // character.
            options.logs.push_back(argument);
        }
    }
    if (options.logs.empty()) options.logs.push_back("-");
    return true;
}

void rewrite(std::istream& in, vostrel_symbolize::FrameSymbolizer& symbolizer) {
    vostrel_symbolize::LogRewriter rewriter(symbolizer, std::cout);
    std::string line;
    // getline reaches end of file while reading a line only if that line has no newline: `a\nb`
    // gives `a` with ended true, then `b` with false.
    while (std::getline(in, line))
        rewriter.take(std::move(line), !in.eof());
    // Without this, frames still waiting for a Module line, and the lines queued behind them,
    // would never be written.
    rewriter.finish();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    bool helpOnly = false;
    if (!parse(argc, argv, options, helpOnly)) return 2;
    if (helpOnly) {
        std::cout << Usage;
        return 0;
    }
    // Declared before the symbolizer, which keeps a reference to it.
    vostrel_symbolize::DebugFinder finder(options.debugRoot);
    vostrel_symbolize::FrameSymbolizer symbolizer(finder);
    int status = 0;
    for (const std::string& log : options.logs) {
        if (log == "-") {
            rewrite(std::cin, symbolizer);
            continue;
        }
        std::ifstream file(log);
        if (!file) {
            std::cerr << "vostrel-symbolize: cannot read " << log << "\n";
            // The remaining logs are still processed.
            status = 1;
            continue;
        }
        rewrite(file, symbolizer);
    }
    // Flushed first so that a late write error shows in the stream state tested below.
    std::cout.flush();
    return std::cout ? status : 1;
}
