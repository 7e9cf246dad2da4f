#pragma once
// Files loaded whole for modules (ldmemfile2), each once, kept by name for
// the engine's life.

#include <plovex/plovex.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::detail {

class FileCache {
 public:
  explicit FileCache(std::filesystem::path baseDir) : baseDir_(std::move(baseDir)) {}
  // The file under `name` (relative names are found in the base folder);
  // nullptr when it is missing or cannot be read (not a regular file, larger
  // than the input limit), with the reason in *why when given.  The text is
  // followed by a zero byte that is not part of it.
  MEMFIL* load(const char* name, std::string* why = nullptr);
  // Serves `text` under `name`, as if a file of that name held it: a later
  // load of the name gives this text, whatever lies on disk.
  void provide(const std::string& name, std::string_view text);

 private:
  struct Loaded {
    std::string name;
    std::string bytes;  // the text and one zero byte
    MEMFIL mem{};
  };
  // Keeps `bytes` (the text and one zero byte) under `name`.
  MEMFIL* keep(std::string name, std::string bytes);
  std::map<std::string, std::unique_ptr<Loaded>, std::less<>> files_;
  std::filesystem::path baseDir_;
};

}  // namespace plovex::detail
