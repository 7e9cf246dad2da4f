#pragma once
// Aligned, zero-filled blocks and the run memory that Malloc and Calloc hand
// out for the life of the engine.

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

// Blocks that live until the engine ends.
class RunMemory {
 public:
  // Zero-filled; nullptr when the system has no memory left.
  void* allocate(std::size_t nbytes);

 private:
  std::vector<Block> blocks_;
};

}  // namespace plovex::detail
