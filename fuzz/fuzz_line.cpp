// Arbitrary operand sequences, decoded from the input (integers of every
// width, floating point from raw bits, bool, characters, strings, user types
// and manipulators), written into one log line and onto the reference road:
// Log::Header on a fresh std::ostringstream in the classic locale, then
// fill(' '), the same operands and '\n'. The bytes must be the same, and a
// line of default operands after it must be untouched by its manipulators.
#include "byte_reader.h"

#include <vostrel/log.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

namespace Log = Vostrel::Log;
using Log::Level;

namespace {

struct Point {
    int x, y;
};
std::ostream& operator<<(std::ostream& out, const Point& p) {
    return out << '(' << p.x << ", " << p.y << ')';
}

// Leaves its own state behind, as careless user code does.
struct Sticky {
    int value;
};
std::ostream& operator<<(std::ostream& out, const Sticky& s) {
    return out << std::hex << std::showbase << s.value;
}

using BaseManipulator = std::ios_base& (*)(std::ios_base&);
const BaseManipulator BaseManipulators[] = {
    std::dec,        std::hex,          std::oct,         std::fixed,     std::scientific,
    std::hexfloat,   std::defaultfloat, std::left,        std::right,     std::internal,
    std::boolalpha,  std::noboolalpha,  std::showpos,     std::noshowpos, std::showbase,
    std::noshowbase, std::showpoint,    std::noshowpoint, std::uppercase, std::nouppercase,
    std::unitbuf,    std::nounitbuf,
};

template <class T>
T bitsOf(ByteReader& in) {
    unsigned char bytes[sizeof(T)];
    for (unsigned char& b : bytes)
        b = in.byte();
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::uint64_t u64(ByteReader& in) {
    return std::uint64_t{in.u32()} << 32 | in.u32();
}

constexpr int MaxOperands = 64;

// Decodes the next operand and inserts it, then the ones after it. `out` is
// whatever the previous insertion gave back, so the line is fed exactly as
// a chain of << would feed it.
template <class Out>
void insertOperands(Out& out, ByteReader& in, int remaining) {
    if (remaining == 0 || in.empty()) return;
    --remaining;
    switch (in.byte() % 31) {
    case 0:
        return insertOperands(out << static_cast<int>(in.u32()), in, remaining);
    case 1:
        return insertOperands(out << in.u32(), in, remaining);
    case 2:
        return insertOperands(out << static_cast<long>(u64(in)), in, remaining);
    case 3:
        return insertOperands(out << static_cast<unsigned long long>(u64(in)), in, remaining);
    case 4:
        return insertOperands(out << static_cast<short>(in.u32()), in, remaining);
    case 5:
        return insertOperands(out << static_cast<unsigned short>(in.u32()), in, remaining);
    case 6:
        return insertOperands(out << static_cast<long long>(u64(in)), in, remaining);
    case 7:
        return insertOperands(out << bitsOf<double>(in), in, remaining);
    case 8:
        return insertOperands(out << bitsOf<float>(in), in, remaining);
    case 9:
        return insertOperands(out << static_cast<long double>(bitsOf<double>(in)), in, remaining);
    case 10: {
        // Doubles with short binary fractions, where rounding decides the digits.
        const double numerator = static_cast<std::int32_t>(in.u32());
        const double denominator = 1u << (in.byte() % 24);
        return insertOperands(out << numerator / denominator, in, remaining);
    }
    case 11:
        return insertOperands(out << (in.byte() & 1 ? true : false), in, remaining);
    case 12:
        return insertOperands(out << static_cast<char>(in.byte()), in, remaining);
    case 13:
        return insertOperands(out << static_cast<signed char>(in.byte()), in, remaining);
    case 14:
        return insertOperands(out << static_cast<unsigned char>(in.byte()), in, remaining);
    case 15: {
        const std::string text = in.text(255);
        return insertOperands(out << text.c_str(), in, remaining);
    }
    case 16: {
        std::string text = in.text(255);
        text += in.text(255);
        return insertOperands(out << text, in, remaining);
    }
    case 17: {
        const std::string text = in.text(255);
        return insertOperands(out << std::string_view(text), in, remaining);
    }
    case 18: {
        const char* nothing = in.byte() == 0 ? nullptr : "";
        return insertOperands(out << nothing, in, remaining);
    }
    case 19:
        return insertOperands(out << Point{static_cast<int>(in.u32()), in.byte()}, in, remaining);
    case 20:
        return insertOperands(out << Sticky{static_cast<int>(in.u32())}, in, remaining);
    case 21:
        return insertOperands(out << reinterpret_cast<const void*>(u64(in)), in, remaining);
    case 22:
    case 23: {
        const std::size_t count = sizeof BaseManipulators / sizeof BaseManipulators[0];
        return insertOperands(out << BaseManipulators[in.byte() % count], in, remaining);
    }
    case 24:
        return insertOperands(out << std::setw(in.byte() % 160), in, remaining);
    case 25:
        return insertOperands(out << std::setfill(static_cast<char>(in.byte())), in, remaining);
    case 26:
        return insertOperands(out << std::setprecision(in.byte() % 64 - 3), in, remaining);
    case 27:
        return insertOperands(out << std::endl, in, remaining);
    case 28:
        return insertOperands(out << std::flush, in, remaining);
    case 29:
        return insertOperands(out << std::ends, in, remaining);
    default:
        return insertOperands(out << std::string(in.byte() % 8 * 100, 'p'), in, remaining);
    }
}

std::ostringstream* Caller;
const Log::Channel* Channels[3];

// The reference road; leaves the caller's stream current again.
std::string reference(const std::uint8_t* data, std::size_t size, const Log::Channel& channel) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    Log::setStream(out);
    { const Log::Header header(Level::Warning, channel); }
    out.fill(' ');
    ByteReader in(data, size);
    insertOperands(static_cast<std::ostream&>(out), in, MaxOperands);
    Log::setStream(*Caller);
    return out.str() + '\n';
}

std::string logged(const std::uint8_t* data, std::size_t size, const Log::Channel& channel) {
    Caller->str("");
    {
        // What VOSTREL_LOG makes of the statement, with the operands fed in a loop.
        Log::Line line(Level::Warning, channel);
        ByteReader in(data, size);
        if (line) insertOperands(line, in, MaxOperands);
    }
    return Caller->str();
}

// The line against references made just before and after it, so that a
// change of the header's second is told from a fault.
void checkLine(const std::uint8_t* data, std::size_t size, const Log::Channel& channel) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::string before = reference(data, size, channel);
        const std::string line = logged(data, size, channel);
        if (reference(data, size, channel) != before) continue;
        if (line != before)
            std::fprintf(stderr, "line:      [%s]\nreference: [%s]\n", line.c_str(),
                         before.c_str());
        FUZZ_CHECK(line == before);
        return;
    }
}

// One default operand of every fast kind.
const std::uint8_t Probe[] = {0,    0,    0,    0,    255, 12, ' ', 7, 0x9a, 0x99, 0x99, 0x99,
                              0x99, 0x99, 0x30, 0x40, 11,  1,  15,  1, 's',  12,   'c'};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsetenv("VOSTREL_LOG_LEVEL");
    unsetenv("VOSTREL_LOG_FILE");
    Log::setLevel(Level::Verbose, false);
    Log::setHeaderPrefix("Main");
    static const Log::Channel named("fuzz"), terse("terse"), unnamed;
    Log::enableChannel(named);
    Log::enableChannel(terse);
    Log::addTerseChannel(terse);
    Channels[0] = &named;
    Channels[1] = &terse;
    Channels[2] = &unnamed;
    Caller = new std::ostringstream;
    Log::setStream(*Caller);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Log::Channel& channel = *Channels[data[0] % 3];
    checkLine(data + 1, size - 1, channel);
    checkLine(Probe, sizeof Probe, channel);
    return 0;
}
