// Checks that pass, as code has them, in a shared library of their own: each
// function checks values[i] < limit for i below count, with an extra operand
// that a passing check must not evaluate.
#ifndef VOSTREL_BENCH_CHECK_SITES_H
#define VOSTREL_BENCH_CHECK_SITES_H

#include <cstdint>

#define VOSTREL_BENCH_CHECK_API __attribute__((visibility("default")))

VOSTREL_BENCH_CHECK_API void oursCheck(const int* values, int limit, std::int64_t count);
VOSTREL_BENCH_CHECK_API void oursCheckLt(const int* values, int limit, std::int64_t count);
VOSTREL_BENCH_CHECK_API void plainAssert(const int* values, int limit, std::int64_t count);
// No check at all: the loop's own cost.
VOSTREL_BENCH_CHECK_API void noCheck(const int* values, int limit, std::int64_t count);
#if VOSTREL_BENCH_WITH_GLOG
VOSTREL_BENCH_CHECK_API void glogCheck(const int* values, int limit, std::int64_t count);
VOSTREL_BENCH_CHECK_API void glogCheckLt(const int* values, int limit, std::int64_t count);
#endif

#endif
