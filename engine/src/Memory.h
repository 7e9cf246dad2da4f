#pragma once
// Aligned, zero-filled blocks and the run memory that Malloc and Calloc hand
// out for the life of the engine.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace plovex::detail {

struct FreeDeleter {
  void operator()(std::byte* p) const noexcept;
};
using Block = std::unique_ptr<std::byte, FreeDeleter>;

// Alignment of run memory, global variables and instance memory.
inline constexpr std::size_t kBlockAlignment = 16;

// nbytes zero-filled bytes aligned to `align` (a power of two, at least
// sizeof(void*)).  A request for 0 bytes still gives a distinct block.
// An empty Block when the system has no memory left.
Block allocateZeroed(std::size_t nbytes, std::size_t align = kBlockAlignment);

// Blocks that live until the engine ends.  For real-time use the blocks can
// come from chunks reserved ahead: a request is then cut from the chunk in
// use, or from a spare chunk that another thread put aside (replenish()),
// so that the thread asking never calls the system allocator.
class RunMemory {
 public:
  // Zero-filled; nullptr when the system has no memory left.
  void* allocate(std::size_t nbytes);

  // From now on requests are cut from reserved chunks of `chunkBytes`; one
  // is reserved now and one put aside.
  void reserve(std::size_t chunkBytes);
  // Off the audio thread: puts a fresh chunk aside when the spare was taken.
  void replenish();
  // Requests served by the system allocator because no reserved chunk could
  // hold them.
  long overflows() const { return overflows_.load(std::memory_order_relaxed); }

 private:
  void* fromHeap(std::size_t nbytes);

  std::vector<Block> blocks_;
  // Reserved chunks, all owned here; the one in use is read by the
  // allocating thread only, the spare is handed over through the atomic.
  std::vector<Block> chunks_;
  std::size_t chunkBytes_ = 0;
  std::byte* current_ = nullptr;
  std::size_t used_ = 0;
  std::atomic<std::byte*> spare_{nullptr};
  std::atomic<long> overflows_{0};
};

}  // namespace plovex::detail
