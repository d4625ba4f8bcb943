// What a line's operands cost: whole lines of eight ints or eight doubles
// against lines of none (the difference is eight operands' formatting), and
// the double formatters on their own: the line's, libstdc++'s std::to_chars
// in the general form at precision 6, and fmt's, where it was found.
#include "bench_support.h"
#include "client_messages.h"
#include "formatting/number_format.h"

#include <vostrel/log.h>

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#if VOSTREL_BENCH_WITH_FMT
#include <fmt/format.h>
#endif

using namespace Vostrel;

namespace {

// Values per case, cycled through; a multiple of the eight operands a line takes.
constexpr std::size_t ValueCount = 4096;
constexpr std::int64_t LinesPerCall = 64;

// Integers of every length, both signs.
const std::vector<int>& integers() {
    static const std::vector<int> Values = [] {
        std::mt19937 random(1);
        std::vector<int> values(ValueCount);
        for (int& value : values) {
            const int digits = static_cast<int>(random() % 9);
            value = static_cast<int>(random() % static_cast<unsigned>(std::pow(10, digits) + 1));
            if (random() & 1) value = -value;
        }
        return values;
    }();
    return Values;
}

// Doubles as programs log them: magnitudes from 1e-6 to 1e9, either sign, so
// that both the fixed and the scientific form come up.
const std::vector<double>& doubles() {
    static const std::vector<double> Values = [] {
        std::mt19937_64 random(2);
        std::uniform_real_distribution<double> exponent(-6, 9);
        std::vector<double> values(ValueCount);
        for (double& value : values)
            value = std::pow(10.0, exponent(random)) * (random() & 1 ? -1 : 1);
        return values;
    }();
    return Values;
}

// Channel 0 gets the short header, which is empty: the line is its operands.
void setUpOperandLines() {
    Log::setStream(VostrelBench::discardStream());
    Log::addTerseChannel(Log::Channel());
}

template <class T, class LogLines>
void operandLines(benchmark::State& state, const std::vector<T>& values, LogLines logLines) {
    setUpOperandLines();
    std::size_t at = 0;
    while (state.KeepRunningBatch(LinesPerCall)) {
        if (at + 8 * LinesPerCall > values.size()) at = 0;
        logLines(&values[at], LinesPerCall);
        at += 8 * LinesPerCall;
    }
}

void BM_Ours_LineOfEightInts(benchmark::State& state) {
    operandLines(state, integers(), logIntegerOperands);
}
BENCHMARK(BM_Ours_LineOfEightInts);

void BM_Ours_LineOfEightDoubles(benchmark::State& state) {
    operandLines(state, doubles(), logDoubleOperands);
}
BENCHMARK(BM_Ours_LineOfEightDoubles);

void BM_Ours_LineOfNoOperand(benchmark::State& state) {
    setUpOperandLines();
    while (state.KeepRunningBatch(LinesPerCall))
        logNoOperands(LinesPerCall);
}
BENCHMARK(BM_Ours_LineOfNoOperand);

// One formatter call per iteration, into a buffer that stays in the cache.
template <class T, class Format>
void formatEach(benchmark::State& state, const std::vector<T>& values, Format format) {
    char text[64];
    std::size_t at = 0;
    for (auto _ : state) {
        char* end = format(text, text + sizeof text, values[at++ % ValueCount]);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
}

void BM_Format_Double_Ours(benchmark::State& state) {
    formatEach(state, doubles(), [](char* first, char*, double value) {
        return Log::detail::formatDouble(first, value);
    });
}
BENCHMARK(BM_Format_Double_Ours);

void BM_Format_Double_ToChars(benchmark::State& state) {
    formatEach(state, doubles(), [](char* first, char* last, double value) {
        return std::to_chars(first, last, value, std::chars_format::general, 6).ptr;
    });
}
BENCHMARK(BM_Format_Double_ToChars);

void BM_Format_Int_ToChars(benchmark::State& state) {
    formatEach(state, integers(), [](char* first, char* last, int value) {
        return std::to_chars(first, last, value).ptr;
    });
}
BENCHMARK(BM_Format_Int_ToChars);

#if VOSTREL_BENCH_WITH_FMT
void BM_Format_Double_Fmt(benchmark::State& state) {
    formatEach(state, doubles(), [](char* first, char*, double value) {
        return fmt::format_to(first, FMT_STRING("{:.6g}"), value);
    });
}
BENCHMARK(BM_Format_Double_Fmt);
#endif

} // namespace
