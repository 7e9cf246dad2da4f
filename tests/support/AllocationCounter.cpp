/*
 * Keeps one process-wide count that the arming thread feeds through the allocator hooks and takes
 * back on disarming.
 */
#include "AllocationCounter.h"

#include <atomic>

#include <pthread.h>

namespace plovex::test::detail {
namespace {

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
pthread_t owner{};

}  // namespace

void noteAllocation() noexcept {
  if (armed.load(std::memory_order_acquire) && pthread_equal(pthread_self(), owner) != 0)
    counted.fetch_add(1, std::memory_order_relaxed);
}

void armAllocationCounter() noexcept {
  // Owner and count are set before the release store, so a thread that reads armed as true sees
  // both.
  owner = pthread_self();
  counted.store(0, std::memory_order_relaxed);
  armed.store(true, std::memory_order_release);
}

long disarmAllocationCounter() noexcept {
  armed.store(false, std::memory_order_release);
  return counted.exchange(0, std::memory_order_relaxed);
}

}  // namespace plovex::test::detail
