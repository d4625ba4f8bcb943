// "00" to "99", two bytes each: a two-digit number is one two-byte copy.
#ifndef VOSTREL_LOG_FORMATTING_DIGIT_PAIRS_H
#define VOSTREL_LOG_FORMATTING_DIGIT_PAIRS_H

namespace Vostrel::Log::detail {

// The pair for n starts at index 2 * n: for 42 that is 84, where '4' and '2' stand. n must be
// below 100, as index 200 holds the literal's closing NUL, which belongs to no pair.
inline constexpr char DigitPairs[] = "00010203040506070809"
                                     "10111213141516171819"
                                     "20212223242526272829"
                                     "30313233343536373839"
                                     "40414243444546474849"
                                     "50515253545556575859"
                                     "60616263646566676869"
                                     "70717273747576777879"
                                     "80818283848586878889"
                                     "90919293949596979899";

} // namespace Vostrel::Log::detail

#endif
