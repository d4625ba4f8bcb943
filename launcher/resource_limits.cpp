#include "resource_limits.h"

namespace {

constexpr rlim_t OpenFilesThreshold = 2048;
constexpr rlim_t StackThreshold = 16u * 1024u * 1024u;

// glibc types the resource as an enum of its own, other systems as int.
#if defined(__GLIBC__)
using ResourceId = __rlimit_resource_t;
#else
using ResourceId = int;
#endif

int readSystemLimit(int resource, rlimit* limit) {
    return getrlimit(static_cast<ResourceId>(resource), limit);
}
int writeSystemLimit(int resource, const rlimit* limit) {
    return setrlimit(static_cast<ResourceId>(resource), limit);
}

// Raises soft and hard to at least `threshold` in one write, or leaves the
// resource alone when it cannot be read or is high enough already. The
// unlimited value is the largest rlim_t, so it always counts as enough.
void raiseToAtLeast(int resource, rlim_t threshold, ReadLimit readLimit, WriteLimit writeLimit) {
    rlimit limit{};
    if (readLimit(resource, &limit) != 0) return;
    bool changed = false;
    if (limit.rlim_cur < threshold) {
        limit.rlim_cur = threshold;
        changed = true;
    }
    if (limit.rlim_max < threshold) {
        limit.rlim_max = threshold;
        changed = true;
    }
    if (changed) writeLimit(resource, &limit); // a refusal leaves both values as they were
}

} // namespace

void raiseResourceLimits(ReadLimit readLimit, WriteLimit writeLimit) {
    raiseToAtLeast(RLIMIT_NOFILE, OpenFilesThreshold, readLimit, writeLimit);
    raiseToAtLeast(RLIMIT_STACK, StackThreshold, readLimit, writeLimit);
}

void raiseResourceLimits() {
    raiseResourceLimits(readSystemLimit, writeSystemLimit);
}
