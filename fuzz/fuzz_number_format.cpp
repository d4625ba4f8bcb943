// Doubles formatted as a line formats them against a default
// std::ostringstream in the classic locale. Each 9-byte record is a mode and
// 8 bytes: the raw bits of a double, or a decimal of up to 7 digits and an
// exponent, read back as the nearest double (near a tie of six digits when
// the last digit is 5), or that double's neighbour.
#include "byte_reader.h"
#include "formatting/number_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

namespace {

double fromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double decimalFrom(ByteReader& in) {
    const std::uint32_t digits = in.u32() % 10000000u;
    const int exponent = static_cast<int>(in.u32() % 660u) - 340;
    char text[32];
    std::snprintf(text, sizeof text, "%ue%d", digits, exponent);
    return std::strtod(text, nullptr);
}

void check(double value) {
    static std::ostringstream* const Judge = [] {
        auto* judge = new std::ostringstream;
        judge->imbue(std::locale::classic());
        return judge;
    }();
    Judge->str("");
    *Judge << value;
    char text[Vostrel::Log::detail::FormattedDoubleRoom];
    const std::string ours(text, Vostrel::Log::detail::formatDouble(text, value));
    if (ours != Judge->str())
        std::fprintf(stderr, "%.17g: ours %s, the stream's %s\n", value, ours.c_str(),
                     Judge->str().c_str());
    FUZZ_CHECK(ours == Judge->str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    while (!in.empty()) {
        const std::uint8_t mode = in.byte() % 4;
        if (mode == 0) {
            check(fromBits(std::uint64_t{in.u32()} << 32 | in.u32()));
            continue;
        }
        const double value = decimalFrom(in);
        if (mode == 1) check(value);
        if (mode == 2) check(std::nextafter(value, 0.0));
        if (mode == 3) check(std::nextafter(value, INFINITY));
    }
    return 0;
}
