// Tests of a detail that only the Linux platform unit gives (a thread's name,
// the kernel's thread id, /proc): in the portable build, which the suite
// also runs (make test's portable stage), each skips itself and says why.
#ifndef VOSTREL_TESTS_SUPPORT_PORTABLE_PLATFORM_H
#define VOSTREL_TESTS_SUPPORT_PORTABLE_PLATFORM_H

#include <gtest/gtest.h>

namespace portable_platform {

#if defined(VOSTREL_TESTS_PORTABLE_PLATFORM)
inline constexpr bool Built = true;
#else
inline constexpr bool Built = false;
#endif

} // namespace portable_platform

// Skips the test in the portable build, with `reason` (what only Linux's
// unit gives) in the test's output.
#define VOSTREL_SKIP_ON_PORTABLE_PLATFORM(reason)                                                  \
    do {                                                                                           \
        if (::portable_platform::Built)                                                            \
            GTEST_SKIP() << "the portable platform unit does not give this: " << (reason);         \
    } while (false)

#endif
