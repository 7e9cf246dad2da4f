#pragma once
// The graphs that networks opened, as pictures DIR/<instr>-<note>.png.

#include <plovex/analysis/NetworkDrawing.h>
#include <plovex/engine/Engine.h>

#include <optional>

#include <filesystem>
#include <string>
#include <vector>

namespace plovex::render {

struct PictureResult {
  std::vector<std::filesystem::path> written;
  std::vector<std::string> skipped;  // why a graph gave no picture
};

// What makes a graph's picture read: a title, the time of each row kept,
// the network's drawing (a membrane's gives snapshots in its shape).
struct GraphReading {
  std::string title;
  std::vector<double> rowSeconds;
  std::optional<NetworkDrawing> drawing;
};

// Without readings, each picture is the bare strip: a column per mass, a
// row per redraw kept.  With one reading per graph, <name>.png is the
// picture that reads (drawGraphPlot) and <name>-rows.png the bare strip.
// Throws std::runtime_error when the folder or a file cannot be written.
PictureResult writeGraphPictures(const std::vector<std::unique_ptr<Graph>>& graphs, const std::filesystem::path& dir,
                                 const std::vector<GraphReading>& readings = {});

}  // namespace plovex::render
