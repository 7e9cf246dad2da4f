#include "Commands.h"

#include <system_error>

namespace plovex::cli {

std::filesystem::path defaultModulePath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path folder = ec ? std::filesystem::path(".") : exe.parent_path();
  return folder / "libscansyn.so";
}

std::filesystem::path chooseModule(const GlobalOptions& global, const std::filesystem::path& given) {
  if (!given.empty()) return given;
  if (!global.module.empty()) return global.module;
  return defaultModulePath();
}

}  // namespace plovex::cli
