#include "Memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace plovex::detail {

void FreeDeleter::operator()(std::byte* p) const noexcept { std::free(p); }

Block allocateZeroed(std::size_t nbytes, std::size_t align) {
  if (nbytes > std::numeric_limits<std::size_t>::max() - align) return Block{};
  std::size_t rounded = (nbytes + align - 1) & ~(align - 1);
  if (rounded == 0) rounded = align;
  void* p = std::aligned_alloc(align, rounded);
  if (p == nullptr) return Block{};
  std::memset(p, 0, rounded);
  return Block{static_cast<std::byte*>(p)};
}

void* RunMemory::allocate(std::size_t nbytes) {
  Block block = allocateZeroed(nbytes);
  if (!block) return nullptr;
  try {
    blocks_.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return blocks_.back().get();
}

}  // namespace plovex::detail
