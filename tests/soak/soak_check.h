// The soak's checker: reads every output of one run and what the run's
// record says must be in them, and counts each kind of fault.
//
// What may be lost depends on how the run ended:
//   return            nothing: every line of every worker and fork child;
//   SIGSEGV, SIGABRT, nothing logged before the signal (the record's
//   SIGTERM           snapshot); lines logged while the handler runs may
//                     go nowhere, so gaps after the snapshot are allowed,
//                     and standard error may end in a line cut by the end
//                     whose statement had not ended when the signal came;
//   SIGKILL           only a tail of each worker's lines, and none up to
//                     its last Warning before the kill, nor any line that an
//                     output change or flush had written. The kill may cut
//                     one line in each output: its last, or one that a fork
//                     child that outlived it wrote on after.
// A run that hung is a wrong status, and its lines are checked as a killed
// run's, against how far each worker had got when the runner killed it.
// Fork children end on their own, so all their lines are due whatever the
// parent's end. In each output each worker's and child's lines come in
// order; no line comes twice in all the outputs together.
#ifndef VOSTREL_TESTS_SOAK_SOAK_CHECK_H
#define VOSTREL_TESTS_SOAK_SOAK_CHECK_H

#include "soak_lines.h"

#include <string>
#include <vector>

namespace soak {

// What the run's record says must be in the outputs.
struct Expectation {
    Ending ending = Ending::Return;
    int threads = 0;
    int lines = 0;                   // each worker's lines when it is not stopped
    std::vector<int> loggedAtEnding; // per worker; empty when no snapshot was taken
    std::vector<int> writtenBelow;   // per worker; empty means none
    std::vector<int> forksStarted;   // the fork children that began
    std::vector<int> forksLate;      // those that began after the ending's snapshot
};

struct Output {
    std::string name;
    std::string text;
    bool standardError = false;
};

// How the process and its fork children ended.
struct RunEnd {
    bool hung = false; // the run outlived its limit and was killed
    bool exited = false;
    int status = -1;
    int signal = 0;
    std::vector<int> childStatuses; // wait statuses of the fork children reaped
    int childrenHung = 0;
};

struct Tally {
    long runs = 0, lines = 0, torn = 0, doubled = 0, holes = 0, outOfOrder = 0, empty = 0,
         wrongStatuses = 0;
    // A few examples of each fault, for the report of a failing run.
    std::vector<std::string> notes;

    bool clean() const { return torn + doubled + holes + outOfOrder + empty + wrongStatuses == 0; }
    void add(const Tally& other);
    std::string summary() const;
};

// Counts the faults of one run's outputs (one run, so `runs` goes up by one).
Tally checkRun(const Expectation& expected, const std::vector<Output>& outputs, const RunEnd& end);

} // namespace soak

#endif
