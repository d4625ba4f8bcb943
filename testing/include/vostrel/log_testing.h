// Vostrel::LogTesting: what a main library's test program needs to test its
// logging: a capture of the lines, and the facility brought back to its
// start between tests. Link Vostrel::LogTesting (it brings the standalone
// facility), or Vostrel::LogTestingMain for a GoogleTest main that resets
// before every test.
//
//     TEST(Frames, SayWhenOneIsLate) {
//         Vostrel::LogTesting::CapturedLog log;
//         renderFrame(40);
//         EXPECT_EQ(log.lines(), std::vector<std::string>{"[render Warning][...] late"});
//     }
#ifndef VOSTREL_LOG_TESTING_H
#define VOSTREL_LOG_TESTING_H

#include <vostrel/log.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace Vostrel::LogTesting {

// Unsets every VOSTREL_ variable and brings the facility back to where a
// process starts: the level unset (the next use reads VOSTREL_LOG_LEVEL, so
// Error unless a test set it), every channel but 0 off and none terse,
// VOSTREL_LOG_CHANNELS read again at the next use, and every statement's
// count and time as before its first line. The output and the header
// prefix stay. Must not overlap any logging in another thread.
void resetLog();

// For its life, the output is a string stream of its own; then the output
// it found is given back (a log file of the facility's own is opened again
// for appending). The lines are read once the threads that log are done.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Everything written so far.
    std::string text() const;
    // The whole lines written so far, each without its line end, headers
    // and all.
    std::vector<std::string> lines() const;
    // The lines' bodies: each line with its header taken off, so that a
    // test compares what it logged without the time.
    std::vector<std::string> bodies() const;
    // Forgets what was written so far.
    void clear();

private:
    std::ostringstream out_;
    std::ostream* previousStream_;
    std::string previousFile_;
};

} // namespace Vostrel::LogTesting

#endif
