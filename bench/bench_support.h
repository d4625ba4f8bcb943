// What the benchmark cases share: a stream that discards its output, the
// facility's channels, and a count of allocations.
#ifndef VOSTREL_BENCH_SUPPORT_H
#define VOSTREL_BENCH_SUPPORT_H

#include <vostrel/log.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ostream>
#include <streambuf>

namespace VostrelBench {

// Accepts every character and keeps none: what a header costs is its own
// work, not the device's.
class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char_type*, std::streamsize count) override { return count; }
};

class DiscardStream : public std::ostream {
public:
    DiscardStream() : std::ostream(&buffer_) {}

private:
    DiscardBuffer buffer_;
};

// One discarding stream per process, shared by ours and the peers.
std::ostream& discardStream();

// Channels as an application sets them up: a few enabled, one terse, one
// registered but off. Made on first use.
struct Channels {
    Vostrel::Log::Channel render{"render"};   // enabled, full header
    Vostrel::Log::Channel net{"net"};         // enabled, terse
    Vostrel::Log::Channel physics{"physics"}; // registered, off
};
const Channels& channels();

// Allocations made by the whole process so far (global operator new).
std::uint64_t allocationCount();

// Declined messages are run in batches inside the call site's library, so
// that the cost of the call into it is spread thin.
constexpr std::int64_t DeclinedBatch = 1000;

// Reports allocations per message as a counter, to show a path that must
// not allocate.
void reportAllocations(benchmark::State& state, std::uint64_t before);

} // namespace VostrelBench

#endif
