// Allocator hooks: every C and C++ allocation entry of the test executable,
// exported so that the modules it loads allocate through them too.  Each one
// tells the counter and forwards to the C library's own allocator.  Compiled
// out in sanitizer builds, whose runtime owns the allocator.

#ifndef PLOVEX_SANITIZED

#include "AllocationCounter.h"

#include <cstddef>
#include <new>

extern "C" {
// The hooks forward to these names because calling malloc or free from inside their own
// replacements would recurse without end.
void* __libc_malloc(std::size_t) noexcept;
void* __libc_calloc(std::size_t, std::size_t) noexcept;
void* __libc_realloc(void*, std::size_t) noexcept;
void* __libc_memalign(std::size_t, std::size_t) noexcept;
void __libc_free(void*) noexcept;
}

using plovex::test::detail::noteAllocation;

namespace {

// The aligned entries share this, so each such request is counted once, whether or not it
// succeeds.
void* alignedBlock(std::size_t align, std::size_t n) noexcept {
  noteAllocation();
  return __libc_memalign(align, n);
}

}  // namespace

extern "C" {

void* malloc(std::size_t n) noexcept {
  // Whatever runs here must not allocate, or it would re-enter this hook; noteAllocation() touches
  // only atomics and the thread id.
  noteAllocation();
  return __libc_malloc(n);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  noteAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t n) noexcept {
  // Counts 1 per call, even if the block is resized in place.
  noteAllocation();
  return __libc_realloc(p, n);
}

void free(void* p) noexcept {
  // Releases count too, so one malloc and its free add 2. Freeing null does no work and is not
  // counted.
  if (p != nullptr) noteAllocation();
  __libc_free(p);
}

void* aligned_alloc(std::size_t align, std::size_t n) noexcept { return alignedBlock(align, n); }

void* memalign(std::size_t align, std::size_t n) noexcept { return alignedBlock(align, n); }

int posix_memalign(void** out, std::size_t align, std::size_t n) noexcept {
  // Bad alignments return before anything is counted. 0 fails the size test; 24 fails the
  // power-of-two test, as 24 & 23 is 16.
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return 22;  // EINVAL
  void* p = alignedBlock(align, n);
  // The error is the return value, and *out keeps its old value on failure.
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

}  // extern "C"

namespace {

void* newBlock(std::size_t n) {
  // malloc(0) may return null, which would look like exhaustion here, so a size of 0 asks for 1
  // byte. The call reaches the hook above, which does the counting; noting it here as well would
  // count it twice.
  void* p = malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* newAligned(std::size_t n, std::align_val_t align) {
  void* p = alignedBlock(static_cast<std::size_t>(align), n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return newBlock(n); }
void* operator new[](std::size_t n) { return newBlock(n); }
// The nothrow forms skip newBlock() and hand a null straight to the caller instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return malloc(n != 0 ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return malloc(n != 0 ? n : 1); }
void* operator new(std::size_t n, std::align_val_t a) { return newAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return newAligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return alignedBlock(static_cast<std::size_t>(a), n != 0 ? n : 1);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return alignedBlock(static_cast<std::size_t>(a), n != 0 ? n : 1);
}

// Every delete form ends in the free hook, which counts it once and ignores null. Size and
// alignment can be dropped because __libc_free also releases blocks from __libc_memalign.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }

#endif  // PLOVEX_SANITIZED
