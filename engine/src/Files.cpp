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
    std::vector<char> bytes;
    if (!readWhole(path, bytes)) return nullptr;
    return keep(std::string{key}, std::move(bytes));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void FileCache::provide(const std::string& name, std::string_view text) {
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  keep(name, std::move(bytes));
}

MEMFIL* FileCache::keep(std::string name, std::vector<char> bytes) {
  auto loaded = std::make_unique<Loaded>();
  loaded->name = std::move(name);
  loaded->bytes = std::move(bytes);
  loaded->mem.beginp = loaded->bytes.data();
  loaded->mem.endp = loaded->bytes.data() + loaded->bytes.size() - 1;
  loaded->mem.filename = loaded->name.c_str();
  const std::string key = loaded->name;
  auto [it, inserted] = files_.insert_or_assign(key, std::move(loaded));
  return &it->second->mem;
}

}  // namespace plovex::detail
