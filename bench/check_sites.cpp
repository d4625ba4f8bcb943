// The call sites of the check benchmarks. Asserts stay in, whatever the
// build type, so that `assert` is measured rather than compiled out.
#undef NDEBUG
#include "check_sites.h"

#include "call_site.h"

#include <vostrel/log.h>

#include <cassert>

#if VOSTREL_BENCH_WITH_GLOG
#include <glog/logging.h>
#endif

using VostrelBench::somethingElseHappens;

namespace {
// The barrier gives each call an effect that the compiler must keep, so a macro that evaluated its
// operands on a passing check would pay for it in the measured time.
int extraOperand(std::int64_t i) {
    somethingElseHappens();
    return static_cast<int>(i);
}
} // namespace

void oursCheck(const int* values, int limit, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // The barrier may change memory, so values[i] is loaded and compared afresh on each pass.
        // With the benchmark's values of 0 to 96 and limit 100, the message is never needed.
        VOSTREL_CHECK(values[i] < limit) << "value " << extraOperand(i);
        somethingElseHappens();
    }
}

void oursCheckLt(const int* values, int limit, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // The macro receives both operands separately here, not one finished bool as in oursCheck.
        VOSTREL_CHECK_LT(values[i], limit) << "value " << extraOperand(i);
        somethingElseHappens();
    }
}

void plainAssert(const int* values, int limit, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        assert(values[i] < limit);
        somethingElseHappens();
    }
}

void noCheck(const int* values, int limit, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // The result is discarded, so the compiler may drop the load and the comparison; the loop
        // and its barrier remain as the baseline.
        static_cast<void>(values[i] < limit);
        somethingElseHappens();
    }
}

#if VOSTREL_BENCH_WITH_GLOG
void glogCheck(const int* values, int limit, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // Same condition, operands and barrier as oursCheck, so that the two times differ only by
        // the macro.
        CHECK(values[i] < limit) << "value " << extraOperand(i);
        somethingElseHappens();
    }
}

void glogCheckLt(const int* values, int limit, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        CHECK_LT(values[i], limit) << "value " << extraOperand(i);
        somethingElseHappens();
    }
}
#endif
