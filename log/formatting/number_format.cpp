// %g at precision 6 without printf's machinery: the value scaled by a power
// of ten to six digits before the point with one 64 x 64-bit product, which
// is exact but for the power's own rounding; rounded to those six digits;
// laid out in the fixed or the scientific form. Where the product lies too
// close to a tie between two six-digit results for its error to be ruled
// out (exact ties among them, such as 999999.5), std::to_chars, which rounds
// exactly, decides: fewer than one in 2^39 of random values, and the ties.
#include "formatting/number_format.h"

#include "formatting/decimal_powers.h"
#include "formatting/digit_pairs.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace Vostrel::Log::detail {
namespace {

__extension__ using Unsigned128 = unsigned __int128;

constexpr std::uint32_t LeastSixDigits = 100000;
constexpr std::uint32_t LeastSevenDigits = 1000000;

// A finite nonzero magnitude as six significant digits: digits * 10^(exponent - 5).
struct SixDigits {
    std::uint32_t digits; // 100000 .. 999999
    int exponent;         // of the leading digit
};

// |v| * 10^s, for v = mantissa * 2^exponent2 with the mantissa's top bit
// set: the integer part and the fraction, in `fractionBits` bits.
struct Scaled {
    std::uint64_t integer;
    Unsigned128 fraction;
    int fractionBits;
};

Scaled scale(std::uint64_t mantissa, int exponent2, int s) {
    const std::uint64_t power = DecimalPowers[s - LowestDecimalPower];
    const Unsigned128 product = Unsigned128{mantissa} * power;
    // product * 2^(exponent2 + binaryExponentOf(s) - 63) lies in [10^5, 10^7),
    // so the point falls between bits 103 and 111 of the product.
    const int fractionBits = 63 - exponent2 - binaryExponentOf(s);
    return {static_cast<std::uint64_t>(product >> fractionBits),
            product & ((Unsigned128{1} << fractionBits) - 1), fractionBits};
}

// False where the rounding cannot be told from the product alone.
bool roundToSixDigits(std::uint64_t mantissa, int exponent2, SixDigits& out) {
    // floor(log10 |v|), or one less.
    int exponent = ((exponent2 + 63) * 78913) >> 18;
    Scaled scaled = scale(mantissa, exponent2, 5 - exponent);
    if (scaled.integer >= LeastSevenDigits) {
        ++exponent;
        scaled = scale(mantissa, exponent2, 5 - exponent);
    }
    // The power is off by half a unit in its last bit at most, the product
    // then by less than 2^63 units of its last bit.
    const Unsigned128 half = Unsigned128{1} << (scaled.fractionBits - 1);
    const Unsigned128 fromHalf =
        scaled.fraction > half ? scaled.fraction - half : half - scaled.fraction;
    if (fromHalf <= Unsigned128{1} << 63) return false;
    auto digits = static_cast<std::uint32_t>(scaled.integer + (scaled.fraction > half));
    if (digits == LeastSevenDigits) {
        digits = LeastSixDigits;
        ++exponent;
    }
    if (digits < LeastSixDigits || digits >= LeastSevenDigits) return false;
    out = {digits, exponent};
    return true;
}

char* writeChars(char* out, const char* text, std::size_t size) {
    std::memcpy(out, text, size);
    return out + size;
}

// Stores of a fixed 8 bytes are single moves; the room after the text
// (FormattedDoubleRoom) takes what they write past its end.
void copy8(char* to, const char* from) {
    std::memcpy(to, from, 8);
}
void store8(char* to, std::uint64_t bytes) {
    std::memcpy(to, &bytes, 8);
}

// Two digits as the low bytes of a word, the first digit lowest.
std::uint64_t digitPair(std::uint32_t value) {
    std::uint16_t pair;
    std::memcpy(&pair, DigitPairs + 2 * value, 2);
    return pair;
}

// %g's layout: fixed for exponents -4 to 5, scientific otherwise; trailing
// zeros of the fraction dropped, and the point with them. The six digits are
// kept in a register, first digit in the lowest byte (the processors this
// builds for are little-endian), and written with whole-word stores: a word
// read back from smaller stores just made waits for them to reach the
// cache, some 15 cycles.
char* writeSixDigits(char* out, SixDigits value) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digits' word is little-endian");
    const std::uint32_t high = value.digits / 10000, rest = value.digits % 10000;
    const std::uint64_t digits =
        digitPair(high) | digitPair(rest / 100) << 16 | digitPair(rest % 100) << 32;
    // The last digit that is not '0': the highest byte of six left nonzero.
    const std::uint64_t nonZero = (digits ^ 0x303030303030u) & 0xffffffffffffu;
    const auto significant = static_cast<std::size_t>((63 - __builtin_clzll(nonZero)) / 8 + 1);
    // The digits from the `n`th on, zeros after them.
    const auto from = [digits](std::size_t n) { return digits >> (8 * n); };

    const int exponent = value.exponent;
    if (exponent >= 0 && exponent < 6) {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        store8(out, digits);
        if (significant <= whole) return out + whole;
        out[whole] = '.';
        store8(out + whole + 1, from(whole));
        return out + significant + 1;
    }
    if (exponent < 0 && exponent >= -4) {
        const auto lead = static_cast<std::size_t>(1 - exponent); // "0." and zeros
        copy8(out, "0.000000");
        store8(out + lead, digits);
        return out + lead + significant;
    }
    out[0] = static_cast<char>(digits & 0xff);
    out[1] = '.';
    store8(out + 2, from(1));
    out += significant > 1 ? significant + 1 : 1;
    out[0] = 'e';
    out[1] = exponent < 0 ? '-' : '+';
    const auto magnitude = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
    if (magnitude < 100) {
        std::memcpy(out + 2, DigitPairs + 2 * magnitude, 2);
        return out + 4;
    }
    out[2] = static_cast<char>('0' + magnitude / 100);
    std::memcpy(out + 3, DigitPairs + 2 * (magnitude % 100), 2);
    return out + 5;
}

} // namespace

char* formatDouble(char* out, double value) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = bits >> 63;
    const auto biased = static_cast<int>(bits >> 52 & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7ff) {
        if (negative) *out++ = '-';
        return writeChars(out, fraction ? "nan" : "inf", 3);
    }
    if (biased == 0 && fraction == 0) {
        if (negative) *out++ = '-';
        *out++ = '0';
        return out;
    }
    // value = mantissa * 2^exponent2, the mantissa's top bit set.
    std::uint64_t mantissa = biased ? fraction | std::uint64_t{1} << 52 : fraction;
    int exponent2 = (biased ? biased : 1) - 1075;
    const int shift = __builtin_clzll(mantissa);
    mantissa <<= shift;
    exponent2 -= shift;

    SixDigits rounded;
    if (!roundToSixDigits(mantissa, exponent2, rounded))
        return std::to_chars(out, out + FormattedDoubleRoom, value, std::chars_format::general, 6)
            .ptr;
    if (negative) *out++ = '-';
    return writeSixDigits(out, rounded);
}

} // namespace Vostrel::Log::detail
