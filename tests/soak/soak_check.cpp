#include "soak_check.h"

#include "line_check.h"
#include "soak_record.h"

#include <sys/wait.h>

#include <algorithm>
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

// A line of the crash or termination description, on channel 0 at Error.
bool endingLine(std::string_view line, std::string_view& body) {
    body = line;
    if (!takeHeader(body, std::string(Prefix) + " Error") && !takeHeader(body, "Error"))
        return false;
    std::string_view rest = body;
    return takePrefix(rest, "Fatal signal ") || takePrefix(rest, "Terminating signal ") ||
           (takePrefix(rest, "#") && takeNumber(rest));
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

Tally checkRun(const Expectation& expected, const std::vector<Output>& outputs, const RunEnd& end) {
    Tally tally;
    tally.runs = 1;
    Notes notes(tally.notes);
    const int ids = expected.threads + MaxForks;
    // How often each id's each line was seen, in all the outputs together.
    std::vector<std::vector<int>> seen(static_cast<std::size_t>(ids));
    for (int id = 0; id < ids; ++id)
        seen[static_cast<std::size_t>(id)].assign(
            static_cast<std::size_t>(id < expected.threads ? expected.lines : ForkLines), 0);
    // A hung run was ended by the runner's SIGKILL, and may lose what one may.
    const Ending ending = end.hung ? Ending::Kill : expected.ending;
    const std::string described = describedEnding(expected.ending);
    bool wasDescribed = false;

    for (const Output& output : outputs) {
        std::vector<int> last(static_cast<std::size_t>(ids), -1);
        std::string_view text = output.text;
        if (!text.empty() && text.back() != '\n') {
            const std::size_t cut = text.rfind('\n') + 1; // 0 when there is no line end
            if (ending != Ending::Kill) {
                ++tally.torn;
                notes.add("torn (cut last line)", output.name, text.substr(cut));
            }
            text = text.substr(0, cut);
        }
        for (std::string_view line : threads_test::splitLines(text)) {
            std::string_view body;
            if (line.empty()) {
                ++tally.empty;
                notes.add("empty line", output.name);
            } else if (const std::optional<Key> key = soakLine(line, expected)) {
                ++tally.lines;
                int& count =
                    seen[static_cast<std::size_t>(key->id)][static_cast<std::size_t>(key->number)];
                int& previous = last[static_cast<std::size_t>(key->id)];
                if (++count > 1) {
                    ++tally.doubled;
                    notes.add("doubled", output.name, line);
                } else if (key->number < previous) {
                    ++tally.outOfOrder;
                    notes.add("out of order", output.name,
                              who(expected, key->id) + " line " + std::to_string(key->number) +
                                  " after its line " + std::to_string(previous));
                }
                previous = std::max(previous, key->number);
            } else if (!described.empty() && endingLine(line, body)) {
                wasDescribed = wasDescribed || body.substr(0, described.size()) == described;
            } else {
                ++tally.torn;
                notes.add("torn", output.name, line);
            }
        }
    }

    const std::vector<int> due = dueLines(expected, ending);
    for (int id = 0; id < ids; ++id) {
        const std::vector<int>& counts = seen[static_cast<std::size_t>(id)];
        int required = due[static_cast<std::size_t>(id)];
        // A SIGKILL takes only a tail: no line is missing below one that is there.
        if (ending == Ending::Kill && id < expected.threads)
            for (int n = static_cast<int>(counts.size()) - 1; n >= required; --n)
                if (counts[static_cast<std::size_t>(n)] > 0) required = n + 1;
        for (int n = 0; n < required; ++n)
            if (counts[static_cast<std::size_t>(n)] == 0) {
                ++tally.holes;
                notes.add("hole", "all outputs",
                          who(expected, id) + " line " + std::to_string(n) + " missing" +
                              lateFork(expected, id));
            }
    }
    checkStatus(expected, end, wasDescribed, tally, notes);
    return tally;
}

} // namespace soak
