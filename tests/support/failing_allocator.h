// A replacement of the global operator new/delete, for the test executables
// that link failing_allocator.cpp. Only the allocations of a thread that armed
// it are counted or made to fail, so that the test framework and other
// threads allocate freely.
#ifndef VOSTREL_TESTS_FAILING_ALLOCATOR_H
#define VOSTREL_TESTS_FAILING_ALLOCATOR_H

namespace FailingAllocator {

struct Tally {
    long allocations; // made while armed, the failed one included
    long liveBlocks;  // allocated while armed and not yet freed
};

// Counts this thread's allocations from now on; the `failAt`th of them
// (from 1) throws std::bad_alloc, or returns null for the nothrow forms.
// 0: none fails.
void arm(long failAt = 0);
// Stops counting and tells what happened since arm().
Tally disarm();

} // namespace FailingAllocator

#endif
