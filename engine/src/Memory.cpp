/*
 * Gives out zeroed, aligned memory from the system or, once reserve() has been called, from chunks
 * set up ahead. allocate() tries the chunk in use, then the spare, then the heap, where it counts
 * an overflow. replenish() may run on another thread and passes its chunk over through the atomic
 * spare pointer.
 */
#include "Memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace plovex::detail {

void FreeDeleter::operator()(std::byte* p) const noexcept { std::free(p); }

Block allocateZeroed(std::size_t nbytes, std::size_t align) {
  if (nbytes > std::numeric_limits<std::size_t>::max() - align) return Block{};
  // aligned_alloc is given a multiple of the alignment: with 16, a request for 20 bytes becomes
  // 32, and 0 becomes 16.
  std::size_t rounded = (nbytes + align - 1) & ~(align - 1);
  if (rounded == 0) rounded = align;
  void* p = std::aligned_alloc(align, rounded);
  if (p == nullptr) return Block{};
  std::memset(p, 0, rounded);
  return Block{static_cast<std::byte*>(p)};
}

void* RunMemory::allocate(std::size_t nbytes) {
  if (chunkBytes_ == 0) return fromHeap(nbytes);
  const std::size_t need = nbytes == 0 ? kBlockAlignment : (nbytes + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
  // A request larger than a whole chunk leaves the spare alone. Taking the spare gives up what was
  // left of the old chunk.
  if (need <= chunkBytes_ && (current_ == nullptr || need > chunkBytes_ - used_)) {
    if (std::byte* spare = spare_.exchange(nullptr, std::memory_order_acq_rel)) {
      current_ = spare;
      used_ = 0;
    }
  }
  if (current_ != nullptr && need <= chunkBytes_ - used_) {
    void* p = current_ + used_;  // chunks are zero-filled and never handed out twice
    used_ += need;
    return p;
  }
  overflows_.fetch_add(1, std::memory_order_relaxed);
  return fromHeap(nbytes);
}

void RunMemory::reserve(std::size_t chunkBytes) {
  if (chunkBytes_ != 0 || chunkBytes == 0) return;
  chunkBytes_ = (chunkBytes + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
  Block first = allocateZeroed(chunkBytes_);
  if (!first) throw std::bad_alloc();
  current_ = first.get();
  used_ = 0;
  chunks_.push_back(std::move(first));
  replenish();
}

void RunMemory::replenish() {
  if (chunkBytes_ == 0 || spare_.load(std::memory_order_acquire) != nullptr) return;
  Block fresh = allocateZeroed(chunkBytes_);
  if (!fresh) return;
  std::byte* p = fresh.get();
  chunks_.push_back(std::move(fresh));
  // The release pairs with the acquire in allocate(), so the thread that takes the chunk sees its
  // bytes already zeroed.
  spare_.store(p, std::memory_order_release);
}

void* RunMemory::fromHeap(std::size_t nbytes) {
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
