// The soak: runs back to back, the endings in turn, until the time or the
// count of runs is up; prints one line per failing run with examples of its
// faults (its outputs kept in the work directory as failed-<n>, those of an
// earlier soak removed first), and at the end one summary line. Exits 1 on
// any fault.
//
//   soak --ravo <ravo beside the soak main library> --work <directory>
//        [--seconds <s> | --runs <n>] [--threads <min>-<max>] [--lines <min>-<max>]
//        [--endings <return,segv,abort,term,kill>] [--limit <s>] [--seed <n>]
#include "soak_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace soak;

namespace {

// Which failing runs keep their outputs: a few of each kind of fault, so
// that a rare kind is kept after many runs of a common one.
class KeptRuns {
public:
    bool worthKeeping(const Tally& tally) {
        const long kinds[] = {tally.torn,       tally.doubled, tally.holes,
                              tally.outOfOrder, tally.empty,   tally.wrongStatuses};
        bool keep = false;
        for (std::size_t kind = 0; kind < std::size(kinds); ++kind)
            if (kinds[kind] > 0 && kept_[kind] < EachKind) {
                ++kept_[kind];
                keep = true;
            }
        return keep;
    }

private:
    static constexpr int EachKind = 3;
    int kept_[6] = {};
};

struct Options {
    fs::path ravo, work;
    long seconds = 0, runs = 0;
    int minThreads = 16, maxThreads = 32;
    int minLines = 3000, maxLines = 6000;
    unsigned seed = 1;
    long limit = 30; // seconds a run may take, and again its fork children
    std::vector<Ending> endings{std::begin(Endings), std::end(Endings)};
};

bool readEndings(const std::string& text, std::vector<Ending>& endings) {
    endings.clear();
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find(',', begin), text.size());
        Ending ending;
        if (!endingNamed(text.substr(begin, end - begin), ending)) return false;
        endings.push_back(ending);
        begin = end + 1;
    }
    return !endings.empty();
}

bool readRange(const char* text, int& low, int& high) {
    return std::sscanf(text, "%d-%d", &low, &high) == 2 && low > 0 && low <= high;
}

bool readOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--ravo")
            options.ravo = value;
        else if (name == "--work")
            options.work = value;
        else if (name == "--seconds")
            options.seconds = std::atol(value);
        else if (name == "--runs")
            options.runs = std::atol(value);
        else if (name == "--threads" && readRange(value, options.minThreads, options.maxThreads))
            continue;
        else if (name == "--lines" && readRange(value, options.minLines, options.maxLines))
            continue;
        else if (name == "--endings" && readEndings(value, options.endings))
            continue;
        else if (name == "--limit")
            options.limit = std::atol(value);
        else if (name == "--seed")
            options.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else
            return false;
    }
    return argc % 2 == 1 && !options.ravo.empty() && !options.work.empty() &&
           (options.seconds > 0) != (options.runs > 0) && options.maxThreads <= 32 &&
           options.limit > 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!readOptions(argc, argv, options)) {
        std::cerr << "usage: soak --ravo <path> --work <dir> (--seconds <s> | --runs <n>)"
                     " [--threads <min>-<max>] [--lines <min>-<max>]"
                     " [--endings <return,segv,abort,term,kill>] [--limit <s>] [--seed <n>]\n";
        return 2;
    }
    if (!becomeReaper()) {
        std::cerr << "soak: cannot become the reaper of the runs' fork children\n";
        return 2;
    }
    fs::create_directories(options.work);
    for (const fs::directory_entry& entry : fs::directory_iterator(options.work)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("run-", 0) == 0 || name.rfind("failed-", 0) == 0) fs::remove_all(entry);
    }
    // Each run starts in a directory of its own.
    options.ravo = fs::absolute(options.ravo);
    options.work = fs::absolute(options.work);
    std::mt19937 random(options.seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    Tally total;
    KeptRuns kept;
    for (long run = 0;
         options.runs > 0 ? run < options.runs : std::chrono::steady_clock::now() < end; ++run) {
        RunSetting setting;
        setting.ending = options.endings[static_cast<std::size_t>(run) % options.endings.size()];
        setting.threads =
            options.minThreads +
            static_cast<int>(random() % (options.maxThreads - options.minThreads + 1));
        setting.lines = options.minLines +
                        static_cast<int>(random() % (options.maxLines - options.minLines + 1));
        setting.seed = static_cast<unsigned>(random());
        setting.ravo = options.ravo;
        setting.limit = std::chrono::seconds(options.limit);
        setting.directory = options.work / ("run-" + std::to_string(run));
        const Tally tally = runOnce(setting);
        total.add(tally);
        if (tally.clean()) {
            fs::remove_all(setting.directory);
            continue;
        }
        std::string where = "removed";
        if (kept.worthKeeping(tally)) {
            const fs::path failed = options.work / ("failed-" + std::to_string(run));
            fs::remove_all(failed);
            fs::rename(setting.directory, failed);
            where = "kept in " + failed.string();
        } else {
            fs::remove_all(setting.directory);
        }
        std::cout << "soak: run " << run << " (" << nameOf(setting.ending) << ", "
                  << setting.threads << " threads, " << setting.lines << " lines, seed "
                  << setting.seed << "): " << tally.summary() << "; outputs " << where << "\n";
        for (const std::string& note : tally.notes)
            std::cout << "  " << note << "\n";
        std::cout.flush();
    }
    std::cout << "soak: " << (total.clean() ? "passed" : "FAILED") << ": " << total.summary()
              << "\n";
    return total.clean() ? 0 : 1;
}
