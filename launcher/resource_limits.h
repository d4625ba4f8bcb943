// Raising the open-files and stack limits before the main library loads.
#ifndef RAVO_RESOURCE_LIMITS_H
#define RAVO_RESOURCE_LIMITS_H

#include <sys/resource.h>

// At least 2048 open files and a 16 MiB stack; only ever raises, reports nothing.
void raiseResourceLimits();

// The same with the system calls supplied, so that a failed read or a
// refused write can be shown.
using ReadLimit = int (*)(int resource, rlimit* limit);
using WriteLimit = int (*)(int resource, const rlimit* limit);
void raiseResourceLimits(ReadLimit readLimit, WriteLimit writeLimit);

#endif
