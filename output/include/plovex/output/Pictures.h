#pragma once
// The graphs that networks opened, as pictures DIR/<instr>-<note>.png.

#include <plovex/engine/Engine.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plovex::render {

struct PictureResult {
  std::vector<std::filesystem::path> written;
  std::vector<std::string> skipped;  // why a graph gave no picture
};

// Throws std::runtime_error when the folder or a file cannot be written.
PictureResult writeGraphPictures(const std::vector<std::unique_ptr<Graph>>& graphs, const std::filesystem::path& dir);

}  // namespace plovex::render
