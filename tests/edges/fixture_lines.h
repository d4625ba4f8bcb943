// What the edges fixtures log, shared with the tests that look for it in
// their outputs.
#ifndef VOSTREL_TESTS_EDGES_FIXTURE_LINES_H
#define VOSTREL_TESTS_EDGES_FIXTURE_LINES_H

#include <cstddef>
#include <string>

namespace output_change {

// Threads 0..LineThreads-1 log numbered lines (threads_test::logNumberedLine,
// numbered from 0), the rest headers with one insertion each (numbered from 0
// again).
inline constexpr int LineThreads = 4;
inline constexpr int InsertionThreads = 2;
inline constexpr int Threads = LineThreads + InsertionThreads;
inline constexpr const char* StreamChannelName = "stream";

// The one insertion after a header: it says whose it is, and ends the line.
inline std::string payloadOf(int thread, int index) {
    return "{" + std::to_string(thread) + "," + std::to_string(index) + "}\n";
}

} // namespace output_change

namespace exit_while_logging {

// Threads that log numbered lines, and how many they have logged in all
// when the entry calls exit().
inline constexpr int Threads = 6;
inline constexpr int LinesBeforeExit = 20000;

} // namespace exit_while_logging

namespace idle_lines {

// The Message lines logged before the fixture goes quiet.
inline constexpr int Count = 3;
inline std::string line(int number) {
    return "before the hang " + std::to_string(number);
}

} // namespace idle_lines

namespace clock_step {

// Lines logged before the clock is set back, and as many after.
inline constexpr int LinesEachSide = 1000;
// libfaketime's offsets from the real time, in seconds.
inline constexpr const char* OffsetNone = "+0";
inline constexpr const char* OffsetBack = "-3600";
inline constexpr int SecondsBack = 3600;
inline std::string line(int number) {
    return "paced line " + std::to_string(number);
}

} // namespace clock_step

namespace forking_reporter {

// "file": the line before the fault, and the reporter's child's lines.
inline constexpr const char* BeforeTheFault = "before the fault";
inline constexpr const char* UploaderError = "the uploader starts";
inline constexpr const char* UploaderMessage = "the uploader sends the report";

} // namespace forking_reporter

namespace exit_lines {

inline constexpr const char* Prefix = "a prefix longer than a short string";
inline constexpr const char* BeforeTheEnd = "logged before the end";
inline constexpr const char* ShutdownMessage = "shutting down";
inline constexpr const char* ShutdownError = "shut down";
inline constexpr const char* ShutdownInsertion = "the last insertion";

} // namespace exit_lines

namespace own_signal_stack {

// The lines its thread logs (crash_lines::ofThread(1, 1..Lines)).
inline constexpr int Lines = 20;

} // namespace own_signal_stack

namespace thread_end_lines {

// Threads that log numbered lines, then more from a key's destructor at
// their end: few enough to stay in a small ring, or enough for a large one.
inline constexpr int Threads = 4;
inline constexpr int LinesInSmallRing = 3;
inline constexpr int LinesInLargeRing = 300;
inline constexpr int LinesAtEnd = 20;
// The insertion on Log::stream() that follows them.
inline std::string insertionOf(int thread) {
    return "thread " + std::to_string(thread) + " ended\n";
}

} // namespace thread_end_lines

namespace crash_paths {

// Message lines of about 100 bytes: more than a FIFO holds.
inline constexpr int StuckFifoLines = 1000;
// Threads that log with SIGTERM blocked while the main thread drains.
inline constexpr int DrainWorkers = 3;
// A Warning line much longer than a pipe holds.
inline constexpr std::size_t LongLineBytes = 200 * 1024;
// Bytes the file may still grow by when its limit is lowered: a line's end
// is never there but by chance.
inline constexpr long RoomPastTheSize = 777;

// Line `number` of the slow FIFO: 10 KB, longer than the pipe takes at once.
inline std::string fifoLine(int number) {
    return "fifo line " + std::to_string(number) + " " + std::string(10000, 'a' + number % 26);
}

// Line `number` of the file that stops growing.
inline std::string growingLine(int number) {
    return "growing line " + std::to_string(number) + " " + std::string(60, 'g');
}

// Threads that log long lines to the file set again and again, and the
// lines they log in all before the abort.
inline constexpr int SameFileLoggers = 4;
inline constexpr int SameFileLinesBeforeAbort = 2000;

// Line `number` of logger `thread`: 3 KB, so that most writes of the pending
// lines end pages part-way through a line.
inline std::string longLine(int thread, int number) {
    return "long line " + std::to_string(thread) + " " + std::to_string(number) + " " +
           std::string(3000, 'a' + number % 26);
}

} // namespace crash_paths

#endif
