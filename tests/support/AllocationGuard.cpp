/*
 * Arms the counter around performance calls the engine announces and charges what it counted to
 * the opcode then running.
 */
#include "AllocationCounter.h"
#include "Harness.h"

#include <cstdlib>

namespace plovex::test {
#ifndef PLOVEX_SANITIZED
namespace {

// One allocation through a pointer the compiler cannot see through, so the
// probe is not optimised away.
void* (*volatile probeMalloc)(std::size_t) = std::malloc;
void (*volatile probeFree)(void*) = std::free;

// The probe pair should count 2; a count of 0 means malloc and free bypass the hooks.
bool hooksWork() {
  detail::armAllocationCounter();
  void* p = probeMalloc(24);
  probeFree(p);
  return detail::disarmAllocationCounter() > 0;
}

}  // namespace
#endif

bool AllocationGuard::available() {
#ifdef PLOVEX_SANITIZED
  return false;
#else
  // Probed once, on the first call. The probe resets the shared counter, so it must not run inside
  // a measured call.
  static const bool works = hooksWork();
  return works;
#endif
}

AllocationGuard::AllocationGuard(Engine& engine) : engine_(engine) { engine_.setPerformanceObserver(this); }

AllocationGuard::~AllocationGuard() {
  detail::disarmAllocationCounter();
  engine_.setPerformanceObserver(nullptr);
}

void AllocationGuard::enter(const OENTRY& op) {
  current_ = &op;
  detail::armAllocationCounter();
}

void AllocationGuard::leave(const OENTRY& op) {
  current_ = &op;
  // Must run while current_ is set, since suspend() drops the count when it is null.
  suspend();
  current_ = nullptr;
}

void AllocationGuard::suspend() {
  const long seen = detail::disarmAllocationCounter();
  if (seen > 0 && current_ != nullptr) {
    if (allocations_ == 0) first_ = current_->opname != nullptr ? current_->opname : "?";
    allocations_ += seen;
  }
}

void AllocationGuard::resume() {
  // Outside enter() and leave() current_ is null, so a stray resume arms nothing.
  if (current_ != nullptr) detail::armAllocationCounter();
}

}  // namespace plovex::test
