// What the call-site libraries share: the stand-in for the code around a log
// statement.
#ifndef VOSTREL_BENCH_CALL_SITE_H
#define VOSTREL_BENCH_CALL_SITE_H

namespace VostrelBench {

// Real code around a log statement writes memory; without this the compiler
// would test the level once and drop the whole loop.
inline void somethingElseHappens() {
    asm volatile("" ::: "memory");
}

} // namespace VostrelBench

#endif
