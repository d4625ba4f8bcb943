// Where the file cases write: one temporary directory per benchmark process,
// emptied after every run (a run writes up to a few gigabytes) and removed
// at the end. Standard error can be sent to /dev/null for the length of a run.
#ifndef VOSTREL_BENCH_SCRATCH_FILES_H
#define VOSTREL_BENCH_SCRATCH_FILES_H

#include <string>

namespace VostrelBench {

// `name` inside the directory, which is made on first use under $TMPDIR
// (else /tmp).
std::string scratchPath(const std::string& name);
// Removes everything inside the directory.
void emptyScratchDirectory();
// Removes the directory, if it was made.
void removeScratchDirectory();

// While it lives, file descriptor 2 writes to /dev/null.
class StandardErrorToNull {
public:
    StandardErrorToNull();
    ~StandardErrorToNull();
    StandardErrorToNull(const StandardErrorToNull&) = delete;
    StandardErrorToNull& operator=(const StandardErrorToNull&) = delete;

private:
    int savedStandardError_;
};

} // namespace VostrelBench

#endif
