// The soak's checker against outputs made by hand: each kind of fault that
// a run can show is counted as what it is, and what a run's ending may take
// is not counted at all.
#include "soak_check.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

using namespace soak;

namespace {

constexpr int Threads = 2;
constexpr int Lines = 100; // Warnings at 49 and 99

// The time stamp is the same in every line, so lines differ only in level, owner and number.
// Number 49 gets a Warning header, number 50 a Message one.
std::string lineOf(const std::string& who, int number) {
    // The first piece must be a std::string: a literal and the pointer Prefix cannot be added.
    return std::string("[") + Prefix + "/" + ChannelName +
           (isWarning(number) ? " Warning" : " Message") + "][2027/01/04:23:00:00] " +
           bodyOf(who, number) + "\n";
}

// The range is half open: linesOf(0, 0, 50) ends with the Warning numbered 49, and equal bounds
// give an empty text.
std::string linesOf(int thread, int from, int to) {
    std::string text;
    for (int n = from; n < to; ++n)
        text += lineOf(workerName(thread), n);
    return text;
}

std::string forkLines(int fork) {
    std::string text;
    for (int n = 0; n < ForkLines; ++n)
        text += lineOf(forkName(fork), n);
    return text;
}

// Neither line has a channel in its header or a body from bodyOf, so neither is a worker's or
// child's numbered line. It may stand in two outputs of one run without counting as doubled.
const std::string SegvDescription =
    "[Soak Error][2027/01/04:23:00:00] Fatal signal SIGSEGV (11), address not mapped, fault "
    "address 0x0, on thread 4243\n"
    "[Soak Error][2027/01/04:23:00:00] #0 0x00007f3ac1e4a139 work+0x19 "
    "(/x/libcorven-15.2.3.dylib+0x1139)\n";

RunEnd exitedWith(int status) {
    RunEnd end;
    end.exited = true;
    end.status = status;
    return end;
}

RunEnd killedBy(int signal) {
    RunEnd end;
    end.signal = signal;
    return end;
}

// Torn, doubled, holes, out of order, empty, wrong statuses.
struct Counts {
    // The order of these fields is what the brace lists in Cases rely on: {1, 0, 2, 0, 0, 0} is
    // one torn line and two holes, and {} is a run without faults.
    long torn = 0, doubled = 0, holes = 0, outOfOrder = 0, empty = 0, wrongStatuses = 0;
};

// The ending is the one the run was set to have and end is what became of the process; the two
// disagree on purpose in the SIGTERM and hung cases. The outputs are a function, so each test
// builds its own texts when it runs.
struct Case {
    const char* name;
    Ending ending;
    std::vector<int> loggedAtEnding, writtenBelow;
    std::function<std::vector<Output>()> outputs;
    RunEnd end;
    Counts expected;
};

// Every run here has fork child 0.

// Both workers' lines whole, spread over three outputs, and fork child 0's.
std::vector<Output> wholeRun() {
    return {{"a.log", linesOf(0, 0, 50) + forkLines(0)},
            {"b.log", linesOf(1, 0, 100)},
            {"stderr.log", linesOf(0, 50, 100)}};
}

// The line must be in the text. If it were not, find would give npos and erase would throw
// std::out_of_range.
std::string withoutLine(std::string text, int thread, int number) {
    const std::string line = lineOf(workerName(thread), number);
    return text.erase(text.find(line), line.size());
}

const Case Cases[] = {
    {"a whole run", Ending::Return, {}, {}, wholeRun, exitedWith(0), {}},
    {"a line glued onto a cut one",
     Ending::Return,
     {},
     {},
     [] {
         std::vector<Output> outputs = wholeRun();
         const std::string cut = lineOf("w1", 10);
         std::string& text = outputs[1].text;
         text.replace(text.find(cut), cut.size(), cut.substr(0, cut.size() / 2));
         return outputs;
     },
     exitedWith(0),
     {1, 0, 2, 0, 0, 0}},
    {"a line twice",
     Ending::Return,
     {},
     {},
     [] {
         std::vector<Output> outputs = wholeRun();
         // The first copy is in b.log, so this shows that doubles are found across outputs. No
         // other w1 line is in stderr.log, so the order there stays right.
         outputs[2].text += lineOf("w1", 5);
         return outputs;
     },
     exitedWith(0),
     {0, 1, 0, 0, 0, 0}},
    {"a line missing",
     Ending::Return,
     {},
     {},
     [] {
         std::vector<Output> outputs = wholeRun();
         outputs[1].text = withoutLine(outputs[1].text, 1, 30);
         return outputs;
     },
     exitedWith(0),
     {0, 0, 1, 0, 0, 0}},
    {"a thread's lines out of order in one output",
     Ending::Return,
     {},
     {},
     [] {
         std::vector<Output> outputs = wholeRun();
         outputs[1].text =
             linesOf(1, 0, 3) + lineOf("w1", 4) + lineOf("w1", 3) + linesOf(1, 5, 100);
         return outputs;
     },
     exitedWith(0),
     {0, 0, 0, 1, 0, 0}},
    {"an empty line",
     Ending::Return,
     {},
     {},
     [] {
         std::vector<Output> outputs = wholeRun();
         outputs[0].text = "\n" + outputs[0].text;
         return outputs;
     },
     exitedWith(0),
     {0, 0, 0, 0, 1, 0}},
    {"a fork child's line missing, and its status",
     Ending::Return,
     {},
     {},
     [] {
         std::vector<Output> outputs = wholeRun();
         const std::string line = lineOf("f0", 2);
         outputs[0].text.erase(outputs[0].text.find(line), line.size());
         return outputs;
     },
     [] {
         RunEnd end = exitedWith(0);
         end.childStatuses = {0, SIGSEGV};
         return end;
     }(),
     {0, 0, 1, 0, 0, 1}},
    {"a cut last line when the entry returned",
     Ending::Return,
     {},
     {},
     [] {
         std::vector<Output> outputs = wholeRun();
         outputs[2].text.pop_back();
         return outputs;
     },
     exitedWith(0),
     {1, 0, 1, 0, 0, 0}},
    {"SIGKILL takes a tail after the last Warning, and cuts a last line",
     Ending::Kill,
     {80, 60},
     {},
     [] {
         return std::vector<Output>{
             {"a.log", forkLines(0) + linesOf(0, 0, 62) + lineOf("w0", 62).substr(0, 30)},
             {"b.log", linesOf(1, 0, 55)}};
     },
     killedBy(SIGKILL),
     {}},
    {"SIGKILL cuts a line before its line end",
     Ending::Kill,
     {80, 60},
     {},
     [] {
         const std::string line = lineOf("w1", 55);
         return std::vector<Output>{{"a.log", forkLines(0) + linesOf(0, 0, 50) + linesOf(1, 0, 55) +
                                                  line.substr(0, line.size() - 1)}};
     },
     killedBy(SIGKILL),
     {0, 0, 0, 0, 0, 0}},
    {"SIGKILL takes lines up to the last Warning",
     Ending::Kill,
     {80, 60},
     {},
     [] {
         return std::vector<Output>{
             {"a.log", forkLines(0) + linesOf(0, 0, 41) + linesOf(1, 0, 50)}};
     },
     killedBy(SIGKILL),
     {0, 0, 9, 0, 0, 0}},
    {"SIGKILL takes a line below one that is there",
     Ending::Kill,
     {80, 60},
     {},
     [] {
         return std::vector<Output>{
             {"a.log", forkLines(0) + withoutLine(linesOf(0, 0, 60), 0, 55) + linesOf(1, 0, 50)}};
     },
     killedBy(SIGKILL),
     {0, 0, 1, 0, 0, 0}},
    {"SIGKILL takes lines that an output change wrote",
     Ending::Kill,
     {80, 80},
     {10, 70},
     [] {
         // For w1 the 70 lines written reach further than Warning 49, so 60 to 69 are the ten
         // holes. For w0 the 10 written lines lie below the Warning, which still decides, and its
         // text ends exactly there.
         return std::vector<Output>{
             {"a.log", forkLines(0) + linesOf(0, 0, 50) + linesOf(1, 0, 60)}};
     },
     killedBy(SIGKILL),
     {0, 0, 10, 0, 0, 0}},
    {"SIGKILL cuts a line that a fork child writes on after",
     Ending::Kill,
     {80, 60},
     {},
     [] {
         const std::string child = forkLines(0);
         return std::vector<Output>{{"a.log", linesOf(0, 0, 62) + lineOf("w0", 62).substr(0, 70) +
                                                  child + linesOf(1, 0, 55)}};
     },
     killedBy(SIGKILL),
     {0, 0, 0, 0, 0, 0}},
    {"SIGKILL cuts no second line in one output",
     Ending::Kill,
     {80, 60},
     {},
     [] {
         const std::string child = forkLines(0);
         const std::string first = lineOf("f0", 0);
         return std::vector<Output>{{"a.log", linesOf(0, 0, 62) + lineOf("w0", 62).substr(0, 70) +
                                                  first + lineOf("w1", 0).substr(0, 30) +
                                                  child.substr(first.size()) + linesOf(1, 1, 55)}};
     },
     killedBy(SIGKILL),
     {1, 0, 2, 0, 0, 0}},
    {"SIGSEGV: standard error ends in a line still being written",
     Ending::Segv,
     {30, 40},
     {},
     [] {
         return std::vector<Output>{
             {"a.log", forkLines(0) + linesOf(0, 0, 30) + linesOf(1, 0, 40) + SegvDescription},
             {"stderr.log", SegvDescription + linesOf(0, 35, 38) + lineOf("w0", 38).substr(0, 60),
              true}};
     },
     killedBy(SIGSEGV),
     {0, 0, 0, 0, 0, 0}},
    {"SIGSEGV: standard error ends in a line logged before the signal",
     Ending::Segv,
     {30, 40},
     {},
     [] {
         return std::vector<Output>{
             {"a.log", forkLines(0) + linesOf(0, 0, 29) + linesOf(1, 0, 40) + SegvDescription},
             {"stderr.log", SegvDescription + lineOf("w0", 29).substr(0, 60), true}};
     },
     killedBy(SIGSEGV),
     {1, 0, 1, 0, 0, 0}},
    {"SIGSEGV: the log file ends in a cut line",
     Ending::Segv,
     {30, 40},
     {},
     [] {
         return std::vector<Output>{{"a.log", forkLines(0) + linesOf(0, 0, 30) + linesOf(1, 0, 40) +
                                                  SegvDescription +
                                                  lineOf("w0", 40).substr(0, 60)}};
     },
     killedBy(SIGSEGV),
     {1, 0, 0, 0, 0, 0}},
    {"SIGSEGV may take lines logged after it",
     Ending::Segv,
     {30, 40},
     {},
     [] {
         return std::vector<Output>{
             {"a.log", forkLines(0) + linesOf(0, 0, 30) + linesOf(1, 0, 40) + SegvDescription},
             {"stderr.log", SegvDescription + linesOf(0, 35, 38)}};
     },
     killedBy(SIGSEGV),
     {}},
    {"SIGSEGV takes a line logged before it",
     Ending::Segv,
     {30, 40},
     {},
     [] {
         return std::vector<Output>{
             {"a.log", forkLines(0) + linesOf(0, 0, 29) + linesOf(1, 0, 40) + SegvDescription}};
     },
     killedBy(SIGSEGV),
     {0, 0, 1, 0, 0, 0}},
    {"SIGSEGV's description glued onto a cut line",
     Ending::Segv,
     {30, 40},
     {},
     [] {
         const std::string cut = lineOf("w0", 29);
         return std::vector<Output>{{"a.log", forkLines(0) + linesOf(0, 0, 29) + cut.substr(0, 50) +
                                                  SegvDescription + linesOf(1, 0, 40)}};
     },
     killedBy(SIGSEGV),
     {1, 0, 1, 0, 0, 1}},
    {"SIGSEGV undescribed",
     Ending::Segv,
     {30, 40},
     {},
     [] {
         // The signal is the right one and every due line is there; the missing description alone
         // makes the wrong status.
         return std::vector<Output>{
             {"a.log", forkLines(0) + linesOf(0, 0, 30) + linesOf(1, 0, 40)}};
     },
     killedBy(SIGSEGV),
     {0, 0, 0, 0, 0, 1}},
    {"a run that was to end by SIGTERM exits",
     Ending::Term,
     {},
     {},
     wholeRun,
     exitedWith(0),
     {0, 0, 0, 0, 0, 1}},
    {"a hung run, checked as a killed one for its lines",
     Ending::Return,
     {60, 40},
     {},
     [] {
         // With 60 lines logged, w0 owes those up to Warning 49. With 40 logged, w1 had no Warning
         // yet, so losing 30 to 39 is allowed. Judged as a return, both would owe all 100.
         return std::vector<Output>{
             {"a.log", forkLines(0) + linesOf(0, 0, 55) + linesOf(1, 0, 30)}};
     },
     [] {
         // The kill is the runner's own, so hanging and dying by SIGKILL make one wrong status
         // together, not two.
         RunEnd end = killedBy(SIGKILL);
         end.hung = true;
         return end;
     }(),
     {0, 0, 0, 0, 0, 1}},
};

class SoakCheck : public testing::TestWithParam<Case> {};

TEST_P(SoakCheck, CountsEachFaultAsWhatItIs) {
    const Case& c = GetParam();
    Expectation expected;
    expected.ending = c.ending;
    expected.threads = Threads;
    expected.lines = Lines;
    expected.loggedAtEnding = c.loggedAtEnding;
    expected.writtenBelow = c.writtenBelow;
    // Each case must therefore hold fork child 0's six lines, or expect holes for them.
    expected.forksStarted = {0};
    const Tally tally = checkRun(expected, c.outputs(), c.end);
    std::string notes;
    for (const std::string& note : tally.notes)
        notes += "\n  " + note;
    // EXPECT rather than ASSERT, so that a failing case shows all six counts, each with the
    // checker's notes.
    EXPECT_EQ(tally.torn, c.expected.torn) << notes;
    EXPECT_EQ(tally.doubled, c.expected.doubled) << notes;
    EXPECT_EQ(tally.holes, c.expected.holes) << notes;
    EXPECT_EQ(tally.outOfOrder, c.expected.outOfOrder) << notes;
    EXPECT_EQ(tally.empty, c.expected.empty) << notes;
    EXPECT_EQ(tally.wrongStatuses, c.expected.wrongStatuses) << notes;
}

// GoogleTest takes only letters, digits and underscores in these names and needs them unique, so
// "a whole run" becomes AWholeRun. Case names that differ only in spaces or punctuation could
// collide.
std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    bool upper = true;
    for (const char* c = info.param.name; *c; ++c) {
        // The cast is needed because isalnum and toupper are undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// Each row becomes a test of its own that can be picked by name, such as
// Outputs/SoakCheck.CountsEachFaultAsWhatItIs/AWholeRun.
INSTANTIATE_TEST_SUITE_P(Outputs, SoakCheck, testing::ValuesIn(Cases), caseName);

} // namespace
