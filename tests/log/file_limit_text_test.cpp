// The texts that VOSTREL_LOG_FILE_LIMIT and VOSTREL_LOG_FILE_KEEP take, and
// the near misses they refuse.
#include "configuration/file_limit_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

using Vostrel::Log::detail::parseByteSize;
using Vostrel::Log::detail::parseKeptFiles;

// The expected value is an optional, so a refused text is told apart from an accepted size of 0.
TEST(FileLimitText, SizesInBytesOrWithASuffixOf1024s) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> bytes;
    };
    // The two G entries sit on either side of the 64-bit limit. 17179869183 * 2^30 is 2^64 - 2^30
    // and still fits, while 17179869184 is 2^34, so with G it makes exactly 2^64, which would wrap
    // to 0 if the product were not checked.
    const Case cases[] = {
        {"0", 0},
        {"65536", 65536},
        {"64K", 64ull << 10},
        {"64k", 64ull << 10},
        {"64M", 64ull << 20},
        {"2G", 2ull << 30},
        {"2g", 2ull << 30},
        {"17179869183G", 17179869183ull << 30},
        {"18446744073709551615", 18446744073709551615ull},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"64MB", std::nullopt},
        {"64 M", std::nullopt},
        {" 64M", std::nullopt},
        {"64M ", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5M", std::nullopt},
        {"64T", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"17179869184G", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseByteSize(c.text), c.bytes) << "'" << c.text << "'";
}

TEST(FileLimitText, KeptFilesFromNoneToAThousand) {
    struct Case {
        std::string_view text;
        std::optional<unsigned> kept;
    };
    // The limit is inclusive, 1000 taken and 1001 refused, and no suffix is accepted here. The
    // twenty nines exceed 64 bits, so they must be refused rather than wrapped into range.
    const Case cases[] = {
        {"0", 0u},
        {"3", 3u},
        {"1000", 1000u},
        {"1001", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"3 ", std::nullopt},
        {"2K", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseKeptFiles(c.text), c.kept) << "'" << c.text << "'";
}
