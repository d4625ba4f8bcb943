/*
 * Parses what worker threads logged and turns each deviation into an entry of one gtest result.
 * numberedLine takes a line apart from the front, header, time bracket, then numbers, and compares
 * the rest with the text that bodyOf builds again for those numbers. The holds functions collect
 * what they find in a Faults object and ask for its result at the end, with counters per thread
 * telling which line is due. The insertion check cannot go by lines, so it finds payloads by their
 * opening brace and accounts for the bytes between them by counting characters.
 */
#include "line_check.h"

#include "workload.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>

namespace threads_test {
namespace {

// Counts the faults it is told of and keeps the first few for the report.
class Faults {
public:
    void add(const std::string& what) {
        // All faults count, but only the first five keep their text, so an output with thousands
        // of bad lines still gives a short report.
        if (++count_ <= 5) examples_ << "\n  " << what;
    }
    void add(const std::string& what, std::string_view text) {
        const std::size_t shown = 160;
        // At most 160 characters are shown, and PrintToString escapes control bytes, so a stray
        // line end or NUL inside the text can be seen.
        std::string excerpt(text.substr(0, shown));
        if (text.size() > shown) excerpt += "...";
        add(what + ": " + testing::PrintToString(excerpt));
    }
    testing::AssertionResult result() const {
        if (count_ == 0) return testing::AssertionSuccess();
        return testing::AssertionFailure() << count_ << " faults, the first:" << examples_.str();
    }

private:
    long count_ = 0;
    std::ostringstream examples_;
};

// A decimal number at the start of `text`; moves `text` past it.
std::optional<int> takeNumber(std::string_view& text) {
    int value = 0;
    // from_chars skips no blanks and takes no plus sign, but it does accept a minus, so callers
    // check for negatives themselves. A number too big for int is an error, and `text` then stays
    // where it was.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// On a mismatch `text` is left as it was, so the caller can try another prefix from the same
// place.
bool takePrefix(std::string_view& text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

std::string workerHead(Level level) {
    return std::string("[") + Prefix + "/" + WorkerChannelName + " " +
           Vostrel::Log::LevelNames[static_cast<int>(level)] + "]";
}

// Checks one numbered line; the thread and index it names when it is whole.
std::optional<std::pair<int, int>> numberedLine(std::string_view line, int threads,
                                                Faults& faults) {
    // `rest` is consumed step by step while `line` stays whole for the fault reports.
    std::string_view rest = line;
    const std::string messageHead = workerHead(Level::Message);
    const std::string warningHead = workerHead(Level::Warning);
    const bool isMessage = takePrefix(rest, messageHead);
    if (!isMessage && !takePrefix(rest, warningHead)) {
        faults.add("no worker header", line);
        return std::nullopt;
    }
    if (!parseTimeBracket(rest)) {
        faults.add("no time bracket after the level", line);
        return std::nullopt;
    }
    // The parse above succeeded, so at least TimeBracketSize characters are there to drop.
    rest.remove_prefix(TimeBracketSize);
    // A second cursor for the numbers; `rest` stays at the start of the message for the full
    // comparison below.
    std::string_view numbers = rest;
    int thread = -1, index = -1;
    if (takePrefix(numbers, "thread ")) {
        thread = takeNumber(numbers).value_or(-1);
        if (takePrefix(numbers, " line ")) index = takeNumber(numbers).value_or(-1);
    }
    // A missing number is -1 and fails here together with a negative one. The check must come
    // before the thread number is used, since callers index their counters with it.
    if (thread < 0 || thread >= threads || index < 0) {
        faults.add("no thread and line number", line);
        return std::nullopt;
    }
    // Comparing the whole message also catches what the number parsing never looks at, such as
    // extra text after the index.
    if (rest != bodyOf(thread, index)) {
        faults.add("a wrong message", line);
        return std::nullopt;
    }
    // Only two headers get this far, so one bool tells the level written; the index decides which
    // level it had to be.
    if ((levelOf(index) == Level::Message) != isMessage) {
        faults.add("the wrong level", line);
        return std::nullopt;
    }
    return std::make_pair(thread, index);
}

std::size_t digitCount(int value) {
    return std::to_string(value).size();
}

} // namespace

std::optional<TimeFields> parseTimeBracket(std::string_view text) {
    // 'd' stands for a digit.
    static constexpr std::string_view Shape = "[dddd/dd/dd:dd:dd:dd] ";
    if (text.size() < Shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < Shape.size(); ++i) {
        // Each position is checked on its own, and text after the bracket is left alone, so a
        // whole line can be passed in.
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (Shape[i] == 'd' ? !digit : text[i] != Shape[i]) return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t size) {
        int value = 0;
        for (std::size_t i = at; i < at + size; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    // The offsets are positions in Shape: "[2024/03/09:17:05:42] " gives 2024, 3, 9, 17, 5 and 42.
    const TimeFields fields = {number(1, 4),  number(6, 2),  number(9, 2),
                               number(12, 2), number(15, 2), number(18, 2)};
    // Second 60 is let through for a leap second. The day is checked against 31 whatever the
    // month, so 02/31 passes.
    const bool inRange = fields[1] >= 1 && fields[1] <= 12 && fields[2] >= 1 && fields[2] <= 31 &&
                         fields[3] <= 23 && fields[4] <= 59 && fields[5] <= 60;
    if (!inRange) return std::nullopt;
    return fields;
}

std::time_t utcSeconds(const TimeFields& f) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0: 2024/03 becomes 124 and 2.
    tm.tm_year = f[0] - 1900;
    tm.tm_mon = f[1] - 1;
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    return timegm(&tm);
}

// The views point into `text`, which must outlive them. A final line end adds no empty line:
// "a\nb\n" gives two. An unfinished last line is returned like the others, so callers test for it
// separately.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

namespace {

// Each thread's numbered lines in `text` must come once each, in order, from
// line 0, and the text must end with a line end; gives how many each has.
std::vector<int> numberedPrefixes(const std::string& text, int threads, Faults& faults) {
    if (!text.empty() && text.back() != '\n') faults.add("the output ends inside a line");
    std::vector<int> next(static_cast<std::size_t>(threads), 0);
    for (std::string_view line : splitLines(text)) {
        const auto numbered = numberedLine(line, threads, faults);
        if (!numbered) continue;
        const auto [thread, index] = *numbered;
        int& expected = next[static_cast<std::size_t>(thread)];
        if (index != expected)
            faults.add("thread " + std::to_string(thread) + " wrote line " + std::to_string(index) +
                       " where line " + std::to_string(expected) + " was due");
        expected = index + 1;
    }
    return next;
}

} // namespace

testing::AssertionResult holdsNumberedLines(const std::string& text, int threads, int lines) {
    Faults faults;
    // Gaps and repeats are found in here; what remains to check is whether each thread stopped at
    // the right line.
    const std::vector<int> next = numberedPrefixes(text, threads, faults);
    for (int thread = 0; thread < threads; ++thread)
        if (next[static_cast<std::size_t>(thread)] != lines)
            faults.add("thread " + std::to_string(thread) + " ends at line " +
                       std::to_string(next[static_cast<std::size_t>(thread)]) + " of " +
                       std::to_string(lines));
    return faults.result();
}

testing::AssertionResult holdsNumberedPrefixes(const std::string& text, int threads,
                                               std::vector<int>& counts) {
    Faults faults;
    // `counts` is filled even when there are faults, with 0 for a thread that wrote nothing.
    counts = numberedPrefixes(text, threads, faults);
    return faults.result();
}

testing::AssertionResult holdsNumberedLinesAcross(const std::vector<std::string>& outputs,
                                                  const std::vector<int>& counts) {
    Faults faults;
    const int threads = static_cast<int>(counts.size());
    std::map<std::pair<int, int>, int> seen;
    for (std::size_t output = 0; output < outputs.size(); ++output) {
        const std::string& text = outputs[output];
        const std::string where = "output " + std::to_string(output) + ": ";
        if (!text.empty() && text.back() != '\n') faults.add(where + "it ends inside a line");
        std::vector<int> last(counts.size(), -1);
        for (std::string_view line : splitLines(text)) {
            const auto numbered = numberedLine(line, threads, faults);
            if (!numbered) continue;
            const auto [thread, index] = *numbered;
            int& before = last[static_cast<std::size_t>(thread)];
            if (index <= before)
                faults.add(where + "thread " + std::to_string(thread) + "'s line " +
                           std::to_string(index) + " after its line " + std::to_string(before));
            // Keeping the highest index reports every line that comes late: for 5, 3, 4 both 3 and
            // 4 are faults.
            before = std::max(before, index);
            ++seen[*numbered];
        }
    }
    for (int thread = 0; thread < threads; ++thread)
        for (int index = 0; index < counts[static_cast<std::size_t>(thread)]; ++index) {
            const auto found = seen.find({thread, index});
            const int times = found == seen.end() ? 0 : found->second;
            if (times != 1)
                faults.add("thread " + std::to_string(thread) + "'s line " + std::to_string(index) +
                           " written " + std::to_string(times) + " times");
            // What is left in the map after this loop are the lines at or beyond their thread's
            // count.
            if (found != seen.end()) seen.erase(found);
        }
    for (const auto& [key, times] : seen)
        faults.add("thread " + std::to_string(key.first) + "'s line " + std::to_string(key.second) +
                   ", never logged, written " + std::to_string(times) + " times");
    return faults.result();
}

std::optional<std::pair<int, int>> numberedLineOf(std::string_view line, int threads) {
    Faults ignored;
    return numberedLine(line, threads, ignored);
}

testing::AssertionResult holdsInsertionLines(const std::string& text, int threads, int lines) {
    Faults faults;
    // What the bytes outside the payloads must add up to: the header's and
    // the message's characters other than digits, which count as one class
    // since the header's time varies.
    const std::string headerNonDigits = workerHead(Level::Message) + "[//:::] ";
    const std::string messageNonDigits = "t: \n";
    std::map<char, long> expectedCounts;
    long expectedDigits = 0;
    std::size_t expectedSize = 0;
    for (int thread = 0; thread < threads; ++thread)
        for (int i = 0; i < lines; ++i) {
            for (char c : headerNonDigits + messageNonDigits)
                ++expectedCounts[c];
            const std::size_t digits = 14 + digitCount(thread) + digitCount(i);
            expectedDigits += static_cast<long>(digits);
            expectedSize += headerNonDigits.size() + messageNonDigits.size() + digits +
                            payloadOf(thread, i).size();
        }
    if (text.size() != expectedSize)
        faults.add(std::to_string(text.size()) + " bytes where " + std::to_string(expectedSize) +
                   " were written");

    std::vector<int> next(static_cast<std::size_t>(threads), 0);
    std::map<char, long> counts;
    long digits = 0;
    auto count = [&](std::string_view outside) {
        for (char c : outside)
            if (c >= '0' && c <= '9')
                ++digits;
            else
                ++counts[c];
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        // Without a further brace `open` is npos, and substr then gives everything up to the end.
        count(std::string_view(text).substr(at, open - at));
        if (open == std::string::npos) break;
        std::string_view numbers = std::string_view(text).substr(open + 1);
        const int thread = takeNumber(numbers).value_or(-1);
        const int index = takePrefix(numbers, ",") ? takeNumber(numbers).value_or(-1) : -1;
        const std::string expected =
            thread >= 0 && thread < threads && index >= 0 ? payloadOf(thread, index) : "";
        // An empty `expected` would match anywhere, so it has to be refused explicitly.
        if (expected.empty() || text.compare(open, expected.size(), expected) != 0) {
            faults.add("a payload cut or corrupted", std::string_view(text).substr(open));
            // Only the brace is skipped, so an intact payload that starts inside the damaged one
            // is still found.
            at = open + 1;
            continue;
        }
        int& due = next[static_cast<std::size_t>(thread)];
        if (index != due)
            faults.add("thread " + std::to_string(thread) + " wrote payload " +
                       std::to_string(index) + " where " + std::to_string(due) + " was due");
        due = index + 1;
        // Jumping over the whole payload keeps its bytes out of the counts.
        at = open + expected.size();
    }
    for (int thread = 0; thread < threads; ++thread)
        if (next[static_cast<std::size_t>(thread)] != lines)
            faults.add("thread " + std::to_string(thread) + " ends at payload " +
                       std::to_string(next[static_cast<std::size_t>(thread)]) + " of " +
                       std::to_string(lines));
    if (digits != expectedDigits)
        faults.add(std::to_string(digits) + " digits outside the payloads where " +
                   std::to_string(expectedDigits) + " were written");
    // counts[c] adds a zero entry for a character that never came, which the next loop passes over
    // because the character is expected.
    for (const auto& [c, expected] : expectedCounts)
        if (counts[c] != expected)
            faults.add(testing::PrintToString(c) + " " + std::to_string(counts[c]) +
                       " times where it was written " + std::to_string(expected) + " times");
    for (const auto& [c, seen] : counts)
        if (!expectedCounts.count(c))
            faults.add(testing::PrintToString(c) + " " + std::to_string(seen) +
                       " times, never written");
    return faults.result();
}

} // namespace threads_test
