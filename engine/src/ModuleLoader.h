#pragma once
// Handles of the loaded modules, kept open until the engine ends.

#include <filesystem>
#include <vector>

namespace plovex::detail {

class ModuleSet {
 public:
  ModuleSet() = default;
  ~ModuleSet();
  ModuleSet(const ModuleSet&) = delete;
  ModuleSet& operator=(const ModuleSet&) = delete;

  // dlopen; throws EngineError with the loader's text.
  void* open(const std::filesystem::path& path);
  // The entry point `name`; throws EngineError with the loader's text.
  static void* symbol(void* handle, const std::filesystem::path& path, const char* name);

 private:
  std::vector<void*> handles_;
};

}  // namespace plovex::detail
