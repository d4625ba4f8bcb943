// Checks of what the workloads leave in an output: every line whole and in
// its thread's order, every byte of the insertions there, nothing else.
#ifndef VOSTREL_TESTS_THREADS_LINE_CHECK_H
#define VOSTREL_TESTS_THREADS_LINE_CHECK_H

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace threads_test {

// Year, month, day, hour, minute, second.
using TimeFields = std::array<int, 6>;

// The time bracket "[YYYY/MM/DD:hh:mm:ss] " at the start of `text`, with
// every field in its range; nothing when it is anything else.
std::optional<TimeFields> parseTimeBracket(std::string_view text);
inline constexpr std::size_t TimeBracketSize = 22;

std::vector<std::string_view> splitLines(std::string_view text);

// `text` holds exactly the lines of logNumberedLines from `threads` threads
// of `lines` lines each: full headers of the worker channel, each thread's
// lines complete, once each and in order.
testing::AssertionResult holdsNumberedLines(const std::string& text, int threads, int lines);

// `text` holds exactly what writeInsertionLines wrote from `threads` threads
// of `lines` lines each, its insertions interleaved in any order but none
// split: every payload whole, once and in its thread's order, and the other
// bytes all there.
testing::AssertionResult holdsInsertionLines(const std::string& text, int threads, int lines);

} // namespace threads_test

#endif
