#pragma once
// A network's graph as a picture that reads: its title; the positions with
// mass numbers across and time in seconds down; a colour scale; and, for a
// membrane, a row of snapshots in its own shape at evenly spaced times.

#include <plovex/analysis/NetworkDrawing.h>
#include <plovex/output/GraphPicture.h>

#include <string>
#include <vector>

namespace plovex::render {

struct GraphPlot {
  std::string title;
  const std::vector<std::vector<double>>* frames = nullptr;  // one row each
  int points = 0;
  // The time of each row, seconds; empty: the rows are numbered instead.
  std::vector<double> rowSeconds;
  // A membrane's layout (grid, tri, hex, or one found from its springs)
  // gives the snapshots.
  const NetworkDrawing* drawing = nullptr;
};

inline constexpr int kSnapshots = 5;

Picture drawGraphPlot(const GraphPlot& plot);

}  // namespace plovex::render
