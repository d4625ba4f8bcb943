// Doubles as a default std::ostream writes them (printf's %g at precision 6:
// "16.6", "1e+06", "-0.000123457", "inf", "-nan"), straight into a buffer.
#ifndef VOSTREL_LOG_NUMBER_FORMAT_H
#define VOSTREL_LOG_NUMBER_FORMAT_H

#include <cstddef>

namespace Vostrel::Log::detail {

// Room for the longest, "-1.23457e-308", and then some.
inline constexpr std::size_t FormattedDoubleRoom = 16;

// Writes `value` at `out`, which has FormattedDoubleRoom bytes of room, and
// returns the end of the text. Bytes of the room past that end may have been
// written too.
char* formatDouble(char* out, double value) noexcept;

} // namespace Vostrel::Log::detail

#endif
