// Checks of what the workloads leave in an output: every line whole and in
// its thread's order, every byte of the insertions there, nothing else.
#ifndef VOSTREL_TESTS_THREADS_LINE_CHECK_H
#define VOSTREL_TESTS_THREADS_LINE_CHECK_H

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace threads_test {

// Year, month, day, hour, minute, second.
using TimeFields = std::array<int, 6>;

// The time bracket "[YYYY/MM/DD:hh:mm:ss] " at the start of `text`, with
// every field in its range; nothing when it is anything else.
std::optional<TimeFields> parseTimeBracket(std::string_view text);
inline constexpr std::size_t TimeBracketSize = 22;
// The fields read as a time in UTC, in seconds since the epoch.
std::time_t utcSeconds(const TimeFields& fields);

std::vector<std::string_view> splitLines(std::string_view text);

// `text` holds exactly the lines of logNumberedLines from `threads` threads
// of `lines` lines each: full headers of the worker channel, each thread's
// lines complete, once each and in order.
testing::AssertionResult holdsNumberedLines(const std::string& text, int threads, int lines);
// The same for an output that may end early (a process that ended while its
// threads logged): each thread's lines a run from its line 0, with no gap, no
// line twice and none cut; `counts` gets how many lines each thread has.
testing::AssertionResult holdsNumberedPrefixes(const std::string& text, int threads,
                                               std::vector<int>& counts);
// `outputs` together hold the lines of logNumberedLine from counts.size()
// threads, thread t's lines 0 to counts[t] - 1, and nothing else: every line
// whole, once in all, and within each output in its thread's order (each
// output a share of the lines, as when the output changed under them).
testing::AssertionResult holdsNumberedLinesAcross(const std::vector<std::string>& outputs,
                                                  const std::vector<int>& counts);
// The thread and index that one numbered line of logNumberedLines names
// (given without its line end), when it is whole; nothing otherwise.
std::optional<std::pair<int, int>> numberedLineOf(std::string_view line, int threads);

// `text` holds exactly what writeInsertionLines wrote from `threads` threads
// of `lines` lines each, its insertions interleaved in any order but none
// split: every payload whole, once and in its thread's order, and the other
// bytes all there.
testing::AssertionResult holdsInsertionLines(const std::string& text, int threads, int lines);

} // namespace threads_test

#endif
