/*
 * Finds out before any output is written whether a file, a picture folder or a view page could be,
 * and words the reason if not. Each check returns nothing when it finds no obstacle, and the
 * checks for a containing folder share folderProblem. Results hold for the moment of the call, so
 * the later write can still fail.
 */
#include <plovex/output/OutputChecks.h>

#include <fmt/format.h>

#include <unistd.h>

namespace plovex::render {
namespace {

namespace fs = std::filesystem;

bool writable(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }

// Why files cannot be made in `dir`, or nothing.
std::optional<std::string> folderProblem(const fs::path& dir, const std::string& what) {
  // The error_code form doesn't throw; a path whose status can't be read counts as not existing
  // below.
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (!fs::exists(st)) return fmt::format("cannot write {}: the folder '{}' does not exist", what, dir.string());
  if (!fs::is_directory(st)) return fmt::format("cannot write {}: '{}' is not a folder", what, dir.string());
  // Making an entry in a folder takes both write and search permission.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return fmt::format("cannot write {}: the folder '{}' is not writable", what, dir.string());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> outputFileProblem(const fs::path& file) {
  const std::string what = fmt::format("'{}'", file.string());
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (fs::is_directory(st)) return fmt::format("cannot write {}: it is a folder", what);
  // An existing file is judged by its own permission, without looking at its folder.
  if (fs::exists(st)) {
    if (!writable(file)) return fmt::format("cannot write {}: the file is not writable", what);
    return std::nullopt;
  }
  // A bare name such as "out.wav" has an empty parent, which stands for the current folder.
  const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  return folderProblem(parent, what);
}

std::optional<std::string> pictureFolderProblem(const fs::path& dir) {
  const std::string what = "pictures";
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (fs::exists(st) && !fs::is_directory(st))
    return fmt::format("cannot write {}: '{}' is not a folder", what, dir.string());
  // This check has a side effect: missing folders are made here, parents included.
  if (!fs::exists(st)) {
    fs::create_directories(dir, ec);
    if (ec) return fmt::format("cannot make the folder '{}' for pictures: {}", dir.string(), ec.message());
  }
  return folderProblem(dir, what);
}

std::optional<std::string> viewPageProblem(const fs::path& page, const fs::path& audio) {
  const std::string what = fmt::format("the view page '{}'", page.string());
  std::error_code ec;
  // Compares resolved paths, so "./a" and "a" count as one file; the weak form also accepts paths
  // that don't exist yet.
  if (fs::weakly_canonical(page, ec) == fs::weakly_canonical(audio, ec))
    return fmt::format("cannot write {}: it is the audio file", what);
  const fs::file_status st = fs::status(page, ec);
  if (fs::is_directory(st)) return fmt::format("cannot write {}: it is a folder", what);
  if (fs::exists(st) && !fs::is_regular_file(st)) return fmt::format("cannot write {}: it is not a regular file", what);
  return folderProblem(page.parent_path().empty() ? fs::path(".") : page.parent_path(), what);
}

}  // namespace plovex::render
