// A line's doubles against the judge, a default std::ostringstream in the
// classic locale: named values, random bit patterns over the whole range,
// and the doubles nearest to the ties between two six-digit results, where
// a fast path could round the wrong way.
#include "formatting/number_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>

namespace {

using Vostrel::Log::detail::FormattedDoubleRoom;

class Judge {
public:
    Judge() { out_.imbue(std::locale::classic()); }
    std::string operator()(double value) {
        out_.str("");
        out_ << value;
        return out_.str();
    }

private:
    std::ostringstream out_;
};

std::string formatted(double value) {
    char text[FormattedDoubleRoom]; // exactly the room promised: a sanitizer sees any overrun
    return std::string(text, Vostrel::Log::detail::formatDouble(text, value));
}

// Counts the values that differ and shows the first few.
class Comparison {
public:
    void check(double value) {
        const std::string ours = formatted(value), judged = judge_(value);
        if (ours == judged) return;
        if (++differences_ <= 10) {
            char exact[40];
            std::snprintf(exact, sizeof exact, "%.17g", value);
            ADD_FAILURE() << exact << ": " << ours << ", the stream writes " << judged;
        }
    }
    // The value and the doubles on either side of it.
    void checkAround(double value) {
        check(value);
        check(std::nextafter(value, 0.0));
        check(std::nextafter(value, value < 0 ? -INFINITY : INFINITY));
    }
    ~Comparison() { EXPECT_EQ(differences_, 0); }

private:
    Judge judge_;
    long differences_ = 0;
};

double fromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The double nearest to `digits` x 10^exponent.
double decimal(long digits, int exponent) {
    char text[48];
    std::snprintf(text, sizeof text, "%lde%d", digits, exponent);
    return std::strtod(text, nullptr);
}

TEST(DoubleFormat, NamedValues) {
    constexpr double Inf = std::numeric_limits<double>::infinity();
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    Comparison comparison;
    for (const double value :
         {0.0, -0.0, Inf, -Inf, NaN, -NaN, fromBits(0x7ff0000000000001u), // a signalling NaN
          5e-324, -5e-324, DBL_MIN, std::nextafter(DBL_MIN, 0.0), DBL_MAX, -DBL_MAX, 1.0, -1.0,
          16.6, 0.1 + 0.2, 1.0 / 3, 2.0 / 3, 123456789.0, 0.5, 2.5, 1.5,
          // Where the form changes: exponents -5/-4 and 5/6, before and after rounding.
          1e-5, 0.0001, 9.999995e-5, 9.9999949e-5, 0.00009999995, 99999.95, 999999.0, 999999.4,
          999999.5, 999999.5000001, 1e6, 9999995.0, 1e21, 1e100, 1e-100,
          // Six-digit ties that the binary value misses by a little.
          0.0001234565, 1.234565, 1234565.0, 0.1234565, 8.5e-7, 1.0000005, 9.9999995}) {
        comparison.checkAround(value);
        comparison.check(-value);
    }
}

TEST(DoubleFormat, RandomBitPatternsOverTheWholeRange) {
    std::mt19937_64 random(20261218);
    Comparison comparison;
    for (int i = 0; i < 400000; ++i)
        comparison.check(fromBits(random()));
    // Subnormals alone, which the patterns above seldom give.
    for (int i = 0; i < 20000; ++i)
        comparison.check(fromBits(random() >> 12));
}

TEST(DoubleFormat, NearestDoublesToTheTiesOfSixDigits) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<long> sixDigits(100000, 999999);
    Comparison comparison;
    // Every decimal exponent of the range, so that every power of ten that
    // scaling uses is met, with random ties and the values either side.
    for (int exponent = -330; exponent <= 310; ++exponent) {
        comparison.checkAround(decimal(1, exponent));
        comparison.checkAround(decimal(9999995, exponent - 6));
        for (int i = 0; i < 60; ++i)
            comparison.checkAround(decimal(sixDigits(random) * 10 + 5, exponent - 6));
    }
}

} // namespace
