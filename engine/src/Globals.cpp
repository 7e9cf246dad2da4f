/*
 * Creates zeroed blocks of memory under unique names and finds them again by name, telling
 * failures apart by status code.
 */
#include "Globals.h"

#include <new>
#include <string_view>

namespace plovex::detail {

int GlobalStore::create(const char* name, std::size_t nbytes) {
  if (name == nullptr || *name == '\0') return 1;
  std::string_view key{name};
  if (vars_.find(key) != vars_.end()) return 1;
  Block block = allocateZeroed(nbytes);
  if (!block) return 2;
  try {
    // If the map cannot grow, the new block is freed by its owner and the name stays free.
    vars_.emplace(std::string{key}, std::move(block));
  } catch (const std::bad_alloc&) {
    return 2;
  }
  return 0;
}

void* GlobalStore::query(const char* name) const {
  if (name == nullptr) return nullptr;
  auto it = vars_.find(std::string_view{name});
  return it == vars_.end() ? nullptr : it->second.get();
}

}  // namespace plovex::detail
