// The floor of a statement: the least that a line with the facility's
// guarantees can cost its calling thread, so that every run gives ours as a
// ratio to it. It reads the clock, keeps the header text of its second,
// formats the int and the double with the facility's own formatters, and
// composes the stamped line straight into a ring of the thread's own, which
// it publishes with a release store. It decides nothing, and nothing reads
// the ring: no level or channel test, no writer thread, no room to wait for.
#ifndef VOSTREL_BENCH_STATEMENT_FLOOR_H
#define VOSTREL_BENCH_STATEMENT_FLOOR_H

#include <cstdint>

namespace VostrelBench {

// "[render Message][YYYY/MM/DD:hh:mm:ss] request i took 16.6 ms" for each i
// in [0, count), `took` the double, each statement timed as
// timeRequestTimeMessages times ours.
void timeFloorRequestTimes(std::uint64_t* ticks, std::int64_t count, double took);

} // namespace VostrelBench

#endif
