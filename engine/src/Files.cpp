/*
 * Serves text by name through MEMFIL views that point into entries held in one map. load() asks
 * the map before the disk, so text from provide() wins over a file of that name. A load that fails
 * stores nothing, and the next one tries the disk again.
 */
#include "Files.h"

#include <plovex/platform/InputFile.h>

#include <new>
#include <string_view>
#include <system_error>

namespace plovex::detail {
namespace {

// The text and a zero byte; a regular file within the input limit only.
// *why is left empty for a file that does not exist.
bool readWhole(const std::filesystem::path& path, std::string& out, std::string* why) {
  InputFile in(path);
  if (in.readAll(out)) {
    out.push_back('\0');
    return true;
  }
  if (why != nullptr && !in.missing()) *why = in.problem();
  return false;
}

}  // namespace

MEMFIL* FileCache::load(const char* name, std::string* why) {
  if (name == nullptr || *name == '\0') return nullptr;
  std::string_view key{name};
  if (auto it = files_.find(key); it != files_.end()) return &it->second->mem;
  try {
    std::filesystem::path path{std::string{key}};
    // The map key stays the name as given, so a relative name and its absolute path make two
    // entries.
    if (path.is_relative()) path = baseDir_ / path;
    std::string bytes;
    if (!readWhole(path, bytes, why)) return nullptr;
    return keep(std::string{key}, std::move(bytes));
  } catch (const std::bad_alloc&) {
    if (why != nullptr) *why = "not enough memory to hold it";
    return nullptr;
  }
}

void FileCache::provide(const std::string& name, std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\0');
  keep(name, std::move(bytes));
}

MEMFIL* FileCache::keep(std::string name, std::string bytes) {
  auto loaded = std::make_unique<Loaded>();
  loaded->name = std::move(name);
  loaded->bytes = std::move(bytes);
  loaded->mem.beginp = loaded->bytes.data();
  // endp leaves out the added zero byte: the text "abc" is held in 4 bytes, and endp is beginp +
  // 3.
  loaded->mem.endp = loaded->bytes.data() + loaded->bytes.size() - 1;
  loaded->mem.filename = loaded->name.c_str();
  const std::string key = loaded->name;
  auto [it, inserted] = files_.insert_or_assign(key, std::move(loaded));
  return &it->second->mem;
}

}  // namespace plovex::detail
