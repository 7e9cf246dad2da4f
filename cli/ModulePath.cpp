#include "Commands.h"

#include <system_error>

namespace plovex::cli {

std::filesystem::path defaultModulePath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path folder = ec ? std::filesystem::path(".") : exe.parent_path();
  // In the build tree the module sits beside the executable; once installed
  // it lives in <prefix>/lib/plovex beside <prefix>/bin.
  const std::filesystem::path beside = folder / "libscansyn.so";
  const std::filesystem::path installed = folder.parent_path() / "lib" / "plovex" / "libscansyn.so";
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec)) return installed;
  return beside;
}

std::filesystem::path chooseModule(const GlobalOptions& global, const std::filesystem::path& given) {
  if (!given.empty()) return given;
  if (!global.module.empty()) return global.module;
  return defaultModulePath();
}

}  // namespace plovex::cli
