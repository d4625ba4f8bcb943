// The powers of ten that formatting a double at 6 significant digits needs,
// each as its 64 leading bits: 10^s ~ DecimalPowers[s - LowestDecimalPower]
// * 2^(binaryExponentOf(s) - 63), the bits rounded to nearest (written by
// scripts/generate-decimal-powers).
#ifndef VOSTREL_LOG_DECIMAL_POWERS_H
#define VOSTREL_LOG_DECIMAL_POWERS_H

#include <cstdint>

namespace Vostrel::Log::detail {

inline constexpr int LowestDecimalPower = -303;
inline constexpr int HighestDecimalPower = 329;

extern const std::uint64_t DecimalPowers[HighestDecimalPower - LowestDecimalPower + 1];

// floor(log2 10^s), exact for |s| below 1233.
constexpr int binaryExponentOf(int s) {
    return (s * 1741647) >> 19;
}

} // namespace Vostrel::Log::detail

#endif
