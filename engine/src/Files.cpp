#include "Files.h"

#include <fstream>
#include <new>
#include <string_view>
#include <system_error>

namespace plovex::detail {
namespace {

bool readWhole(const std::filesystem::path& path, std::vector<char>& out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(static_cast<std::size_t>(size) + 1, '\0');
  in.read(out.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return false;
  return true;
}

}  // namespace

MEMFIL* FileCache::load(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  std::string_view key{name};
  if (auto it = files_.find(key); it != files_.end()) return &it->second->mem;
  try {
    std::filesystem::path path{std::string{key}};
    if (path.is_relative()) path = baseDir_ / path;
    auto loaded = std::make_unique<Loaded>();
    if (!readWhole(path, loaded->bytes)) return nullptr;
    loaded->name = std::string{key};
    loaded->mem.beginp = loaded->bytes.data();
    loaded->mem.endp = loaded->bytes.data() + loaded->bytes.size() - 1;
    loaded->mem.filename = loaded->name.c_str();
    auto [it, inserted] = files_.emplace(loaded->name, std::move(loaded));
    return &it->second->mem;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace plovex::detail
