// The texts that the crash fixtures log, shared with the tests that look for
// them in the log file.
#ifndef VOSTREL_TESTS_CRASH_LOGGED_LINES_H
#define VOSTREL_TESTS_CRASH_LOGGED_LINES_H

#include <cstddef>
#include <string>

namespace crash_lines {

// Each fixture logs this many Error lines, then as many Message lines.
inline constexpr int PerLevel = 10;

inline std::string error(int number) {
    return "error line " + std::to_string(number);
}
inline std::string message(int number) {
    return "message line " + std::to_string(number);
}
// A fixture's own threads each log this many lines of their own.
inline constexpr int PerThread = 100;
// Line `number` of the fixture thread `thread`.
inline std::string ofThread(int thread, int number) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(number);
}

// The thread that keeps logging has logged this many lines before its fellow
// faults: enough to have filled the file's buffer more than once.
inline constexpr int LinesBeforeTheFault = 300;

// Line `number` of a thread that keeps logging: every fourth one too long for
// a line's inline buffer.
inline std::string longAndShort(int number) {
    const std::size_t fill = number % 4 == 0 ? 700 : 40;
    return ofThread(1, number) + " " + std::string(fill, static_cast<char>('a' + number % 26));
}

} // namespace crash_lines

#endif
