// The texts of VOSTREL_LOG_FILE_LIMIT and VOSTREL_LOG_FILE_KEEP: a size in
// bytes and a count of kept files, read strictly so that a typo is reported
// rather than taken for something else.
#ifndef VOSTREL_LOG_CONFIGURATION_FILE_LIMIT_TEXT_H
#define VOSTREL_LOG_CONFIGURATION_FILE_LIMIT_TEXT_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace Vostrel::Log::detail {

// Renamed files kept when nothing says otherwise, and the most accepted.
constexpr unsigned DefaultKeptFiles = 3;
constexpr unsigned MostKeptFiles = 1000;

// Digits, then at most one of K, M or G (either case; 1024, 1024^2, 1024^3):
// "1048576", "64K", "64M", "2g". 0 means no cap. Nothing else: no space, no
// sign, no "B", and nothing that overflows 64 bits.
std::optional<std::uint64_t> parseByteSize(std::string_view text) noexcept;
// Digits alone, 0 to MostKeptFiles.
std::optional<unsigned> parseKeptFiles(std::string_view text) noexcept;

} // namespace Vostrel::Log::detail

#endif
