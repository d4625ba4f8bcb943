#include "soak_check.h"

#include "line_check.h"
#include "soak_record.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <map>
#include <optional>
#include <string_view>

namespace soak {
namespace {

using threads_test::parseTimeBracket;
using threads_test::TimeBracketSize;

// Keeps the first few examples of each kind of fault.
class Notes {
public:
    explicit Notes(std::vector<std::string>& notes) : notes_(notes) {}
    void add(const std::string& kind, const std::string& where, std::string_view text = {}) {
        if (++shown_[kind] > 3) return;
        std::string note = kind + " in " + where;
        if (!text.empty()) {
            note += ": \"" + std::string(text.substr(0, 140));
            note += text.size() > 140 ? "...\" (" + std::to_string(text.size()) + " bytes)" : "\"";
        }
        notes_.push_back(note);
    }

private:
    std::vector<std::string>& notes_;
    std::map<std::string, int> shown_;
};

bool takePrefix(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

std::optional<int> takeNumber(std::string_view& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || value < 0) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// Takes a header "[<head>][YYYY/MM/DD:hh:mm:ss] " off the front of `line`.
bool takeHeader(std::string_view& line, const std::string& head) {
    std::string_view rest = line;
    if (!takePrefix(rest, "[" + head + "]") || !parseTimeBracket(rest)) return false;
    line = rest.substr(TimeBracketSize);
    return true;
}

// Whose a line is: workers 0..threads-1, then the fork children.
struct Key {
    int id;
    int number;
};

std::optional<Key> soakLine(std::string_view line, const Expectation& expected) {
    const std::string head = std::string(Prefix) + "/" + ChannelName + " ";
    std::string_view body = line;
    const bool warning = takeHeader(body, head + "Warning");
    if (!warning && !takeHeader(body, head + "Message")) return std::nullopt;
    std::string_view fields = body;
    const bool worker = takePrefix(fields, "w");
    if (!worker && !takePrefix(fields, "f")) return std::nullopt;
    const std::optional<int> who = takeNumber(fields);
    if (!who || !takePrefix(fields, " ")) return std::nullopt;
    const std::optional<int> number = takeNumber(fields);
    if (!number || *who >= (worker ? expected.threads : MaxForks) ||
        *number >= (worker ? expected.lines : ForkLines) || warning != isWarning(*number))
        return std::nullopt;
    if (body != bodyOf(worker ? workerName(*who) : forkName(*who), *number)) return std::nullopt;
    return Key{worker ? *who : expected.threads + *who, *number};
}

// The worker line that `fragment` is the cut beginning of: its whole header
// and fields, then its body or the beginning of it, without the line end.
std::optional<Key> cutWorkerLine(std::string_view fragment, const Expectation& expected) {
    const std::string head = std::string(Prefix) + "/" + ChannelName + " ";
    std::string_view body = fragment;
    const bool warning = takeHeader(body, head + "Warning");
    if (!warning && !takeHeader(body, head + "Message")) return std::nullopt;
    std::string_view fields = body;
    if (!takePrefix(fields, "w")) return std::nullopt;
    const std::optional<int> thread = takeNumber(fields);
    if (!thread || *thread >= expected.threads || !takePrefix(fields, " ")) return std::nullopt;
    const std::optional<int> number = takeNumber(fields);
    if (!number || *number >= expected.lines || !takePrefix(fields, " ") ||
        warning != isWarning(*number))
        return std::nullopt;
    const std::string whole = bodyOf(workerName(*thread), *number);
    if (body.size() > whole.size() || whole.compare(0, body.size(), body) != 0) return std::nullopt;
    return Key{*thread, *number};
}

// Whether `fragment` is the beginning of a worker's line cut before the end
// of its fields (so that it cannot say which line it was).
bool beginsALine(std::string_view fragment) {
    for (const char* level : {"Message", "Warning"}) {
        // '#' stands for a digit.
        const std::string shape =
            std::string("[") + Prefix + "/" + ChannelName + " " + level + "][####/##/##:##:##:##] ";
        const std::size_t compared = std::min(fragment.size(), shape.size());
        bool fits = true;
        for (std::size_t i = 0; i < compared && fits; ++i)
            fits = shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(fragment[i])) != 0
                                   : fragment[i] == shape[i];
        const std::string_view fields = fragment.substr(compared);
        if (!fits || (!fields.empty() && fields[0] != 'w')) continue;
        // "w<thread> <number>", cut anywhere.
        const auto spaces = std::count(fields.begin(), fields.end(), ' ');
        const bool digits = std::all_of(fields.begin(), fields.end(), [](char c) {
            return c == 'w' || c == ' ' || std::isdigit(static_cast<unsigned char>(c));
        });
        if (digits && spaces <= 1 && std::count(fields.begin(), fields.end(), 'w') <= 1)
            return true;
    }
    return false;
}

// Whether an output may end in `fragment`, the beginning of a line: after
// SIGKILL any output may (the kill can cut a write); after a crash or a
// termination only standard error, and only in a line whose statement had
// not ended when the signal came (the facility's own log file never ends
// in a cut line).
bool cutByTheEnd(std::string_view fragment, const Output& output, Ending ending,
                 const Expectation& expected) {
    const std::optional<Key> key = cutWorkerLine(fragment, expected);
    if (ending == Ending::Kill) return key || beginsALine(fragment);
    if (!key) return false;
    if (ending == Ending::Return || !output.standardError || expected.loggedAtEnding.empty())
        return false;
    return key->number >= expected.loggedAtEnding[static_cast<std::size_t>(key->id)];
}

// After SIGKILL, a line that the kill cut followed by a whole line of a fork
// child that went on writing: that line's key.
std::optional<Key> forkLineAfterCut(std::string_view line, const Expectation& expected) {
    const std::size_t glued = line.rfind(std::string("[") + Prefix + "/");
    if (glued == 0 || glued == std::string_view::npos) return std::nullopt;
    const std::optional<Key> child = soakLine(line.substr(glued), expected);
    const std::string_view cut = line.substr(0, glued);
    if (!child || child->id < expected.threads ||
        !(cutWorkerLine(cut, expected) || beginsALine(cut)))
        return std::nullopt;
    return child;
}

// A line of the crash or termination description, on channel 0 at Error.
bool endingLine(std::string_view line, std::string_view& body) {
    body = line;
    if (!takeHeader(body, std::string(Prefix) + " Error") && !takeHeader(body, "Error"))
        return false;
    std::string_view rest = body;
    if (takePrefix(rest, "Fatal signal ") || takePrefix(rest, "Terminating signal ") ||
        takePrefix(rest, "Module ") || (takePrefix(rest, "#") && takeNumber(rest)))
        return true;
    // Every other thread's heading, and the count of those left out.
    rest = body;
    if (takePrefix(rest, "Thread ") && takeNumber(rest)) return true;
    rest = body;
    return takeNumber(rest) && takePrefix(rest, " more threads not described");
}

// The line that the description of the run's signal begins with.
std::string describedEnding(Ending ending) {
    switch (ending) {
    case Ending::Segv:
        return "Fatal signal SIGSEGV (11)";
    case Ending::Abort:
        return "Fatal signal SIGABRT (6)";
    case Ending::Term:
        return "Terminating signal SIGTERM (15)";
    default:
        return std::string();
    }
}

int signalOf(Ending ending) {
    switch (ending) {
    case Ending::Segv:
        return SIGSEGV;
    case Ending::Abort:
        return SIGABRT;
    case Ending::Term:
        return SIGTERM;
    case Ending::Kill:
        return SIGKILL;
    default:
        return 0;
    }
}

std::string who(const Expectation& expected, int id) {
    return id < expected.threads ? workerName(id) : forkName(id - expected.threads);
}

// Says of a fork child that began after the ending came that it did.
std::string lateFork(const Expectation& expected, int id) {
    const int fork = id - expected.threads;
    const bool late = std::find(expected.forksLate.begin(), expected.forksLate.end(), fork) !=
                      expected.forksLate.end();
    return late ? " (its fork came after the ending)" : "";
}

// How many of each id's lines must be there, by the run's ending.
std::vector<int> dueLines(const Expectation& expected, Ending ending) {
    std::vector<int> due(static_cast<std::size_t>(expected.threads + MaxForks), 0);
    for (int t = 0; t < expected.threads; ++t) {
        const auto at = [t](const std::vector<int>& counts) {
            return counts.empty() ? 0 : counts[static_cast<std::size_t>(t)];
        };
        int& lines = due[static_cast<std::size_t>(t)];
        switch (ending) {
        case Ending::Return:
            lines = expected.lines;
            break;
        case Ending::Kill:
            lines = std::max(at(expected.writtenBelow),
                             lastWarningBelow(at(expected.loggedAtEnding)) + 1);
            break;
        default:
            lines = at(expected.loggedAtEnding);
            break;
        }
    }
    for (int fork : expected.forksStarted)
        due[static_cast<std::size_t>(expected.threads + fork)] = ForkLines;
    return due;
}

void checkStatus(const Expectation& expected, const RunEnd& end, bool described, Tally& tally,
                 Notes& notes) {
    const int signal = signalOf(expected.ending);
    std::string wrong;
    if (end.hung)
        wrong = "the run outlived its limit";
    else if (signal == 0 && !(end.exited && end.status == 0))
        wrong = end.exited ? "exit status " + std::to_string(end.status)
                           : "killed by signal " + std::to_string(end.signal);
    else if (signal != 0 && (end.exited || end.signal != signal))
        wrong = end.exited ? "exit status " + std::to_string(end.status)
                           : "killed by signal " + std::to_string(end.signal);
    else if (!describedEnding(expected.ending).empty() && !described)
        wrong = "no line \"" + describedEnding(expected.ending) + "\"";
    if (!wrong.empty()) {
        ++tally.wrongStatuses;
        notes.add("wrong status",
                  std::string("the run (") + nameOf(expected.ending) + "): " + wrong);
    }
    for (int status : end.childStatuses)
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++tally.wrongStatuses;
            notes.add("wrong status", "a fork child: wait status " + std::to_string(status));
        }
    if (end.childrenHung > 0) {
        tally.wrongStatuses += end.childrenHung;
        notes.add("wrong status", std::to_string(end.childrenHung) + " fork children hung");
    }
}

} // namespace

void Tally::add(const Tally& other) {
    runs += other.runs;
    lines += other.lines;
    torn += other.torn;
    doubled += other.doubled;
    holes += other.holes;
    outOfOrder += other.outOfOrder;
    empty += other.empty;
    wrongStatuses += other.wrongStatuses;
}

std::string Tally::summary() const {
    return std::to_string(runs) + " runs, " + std::to_string(lines) + " lines, " +
           std::to_string(torn) + " torn, " + std::to_string(doubled) + " doubled, " +
           std::to_string(holes) + " holes, " + std::to_string(outOfOrder) + " out of order, " +
           std::to_string(empty) + " empty, " + std::to_string(wrongStatuses) + " wrong statuses";
}

namespace {

// What a run's outputs hold, read one output after another.
class RunReading {
public:
    RunReading(const Expectation& expected, const RunEnd& end, Tally& tally)
        : expected_(expected),
          // A hung run was ended by the runner's SIGKILL, and may lose what one may.
          ending_(end.hung ? Ending::Kill : expected.ending),
          described_(describedEnding(expected.ending)), tally_(tally), notes_(tally.notes),
          seen_(static_cast<std::size_t>(expected.threads + MaxForks)) {
        for (std::size_t id = 0; id < seen_.size(); ++id)
            seen_[id].assign(static_cast<std::size_t>(static_cast<int>(id) < expected.threads
                                                          ? expected.lines
                                                          : ForkLines),
                             0);
    }

    void read(const Output& output) {
        last_.assign(seen_.size(), -1);
        // The one line of this output that the process's end may have cut.
        bool cutAllowed = true;
        std::string_view text = output.text;
        if (!text.empty() && text.back() != '\n') {
            const std::size_t cut = text.rfind('\n') + 1; // 0 when there is no line end
            if (!cutByTheEnd(text.substr(cut), output, ending_, expected_)) {
                ++tally_.torn;
                notes_.add("torn (cut last line)", output.name, text.substr(cut));
            }
            cutAllowed = false;
            text = text.substr(0, cut);
        }
        for (std::string_view line : threads_test::splitLines(text))
            readLine(line, output, cutAllowed);
    }

    void countHoles() {
        const std::vector<int> due = dueLines(expected_, ending_);
        for (std::size_t id = 0; id < seen_.size(); ++id) {
            const std::vector<int>& counts = seen_[id];
            int required = due[id];
            // A SIGKILL takes only a tail: no line is missing below one that is there.
            if (ending_ == Ending::Kill && static_cast<int>(id) < expected_.threads)
                for (int n = static_cast<int>(counts.size()) - 1; n >= required; --n)
                    if (counts[static_cast<std::size_t>(n)] > 0) required = n + 1;
            for (int n = 0; n < required; ++n)
                if (counts[static_cast<std::size_t>(n)] == 0) {
                    ++tally_.holes;
                    const int whose = static_cast<int>(id);
                    notes_.add("hole", "all outputs",
                               who(expected_, whose) + " line " + std::to_string(n) + " missing" +
                                   lateFork(expected_, whose));
                }
        }
    }

    bool wasDescribed() const { return wasDescribed_; }

private:
    void readLine(std::string_view line, const Output& output, bool& cutAllowed) {
        std::string_view body;
        if (line.empty()) {
            ++tally_.empty;
            notes_.add("empty line", output.name);
        } else if (const std::optional<Key> key = soakLine(line, expected_)) {
            count(*key, line, output);
        } else if (!described_.empty() && endingLine(line, body)) {
            wasDescribed_ = wasDescribed_ || body.substr(0, described_.size()) == described_;
        } else if (const std::optional<Key> child = cutAllowed && ending_ == Ending::Kill
                                                        ? forkLineAfterCut(line, expected_)
                                                        : std::nullopt) {
            // The kill cut a write of the parent's, and a fork child that
            // outlived it went on writing.
            cutAllowed = false;
            count(*child, line, output);
        } else {
            ++tally_.torn;
            notes_.add("torn", output.name, line);
        }
    }

    void count(Key key, std::string_view line, const Output& output) {
        ++tally_.lines;
        int& times = seen_[static_cast<std::size_t>(key.id)][static_cast<std::size_t>(key.number)];
        int& previous = last_[static_cast<std::size_t>(key.id)];
        if (++times > 1) {
            ++tally_.doubled;
            notes_.add("doubled", output.name, line);
        } else if (key.number < previous) {
            ++tally_.outOfOrder;
            notes_.add("out of order", output.name,
                       who(expected_, key.id) + " line " + std::to_string(key.number) +
                           " after its line " + std::to_string(previous));
        }
        previous = std::max(previous, key.number);
    }

    const Expectation& expected_;
    const Ending ending_;
    const std::string described_;
    Tally& tally_;
    Notes notes_;
    // How often each id's each line was seen, in all the outputs together,
    // and the highest line of each id in the output being read.
    std::vector<std::vector<int>> seen_;
    std::vector<int> last_;
    bool wasDescribed_ = false;
};

} // namespace

Tally checkRun(const Expectation& expected, const std::vector<Output>& outputs, const RunEnd& end) {
    Tally tally;
    tally.runs = 1;
    RunReading reading(expected, end, tally);
    for (const Output& output : outputs)
        reading.read(output);
    reading.countHoles();
    Notes notes(tally.notes);
    checkStatus(expected, end, reading.wasDescribed(), tally, notes);
    return tally;
}

} // namespace soak
