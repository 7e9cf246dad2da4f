#pragma once
// The counter behind AllocationGuard, shared with the allocator hooks.  Kept
// free of library headers so the hooks can define malloc and friends.

namespace plovex::test::detail {

// Called by every hooked allocator entry; counts when armed on the arming thread.
void noteAllocation() noexcept;
// Starts counting on the calling thread from 0.
void armAllocationCounter() noexcept;
// Stops counting; returns the count since arming and clears it.
long disarmAllocationCounter() noexcept;

}  // namespace plovex::test::detail
