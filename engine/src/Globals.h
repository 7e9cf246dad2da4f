#pragma once
// Named global memory: one zero-filled block per name, for the engine's life.

#include "Memory.h"

#include <cstddef>
#include <map>
#include <string>

namespace plovex::detail {

class GlobalStore {
 public:
  // 0 on success; 1 when the name is taken, empty or null; 2 without memory.
  int create(const char* name, std::size_t nbytes);
  void* query(const char* name) const;

 private:
  std::map<std::string, Block, std::less<>> vars_;
};

}  // namespace plovex::detail
