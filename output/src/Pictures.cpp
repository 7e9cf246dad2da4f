/*
 * Writes PNG pictures for the recorded graphs and lists what was written and what was skipped.
 * Without a reading for each graph, a graph gets its plain strip; with them, the labelled plot
 * takes the main name and the strip goes to "-rows".
 */
#include <plovex/output/Pictures.h>

#include <plovex/output/GraphPicture.h>
#include <plovex/output/GraphPlot.h>

#include <fmt/format.h>

#include <set>

namespace plovex::render {

PictureResult writeGraphPictures(const std::vector<std::unique_ptr<Graph>>& graphs, const std::filesystem::path& dir,
                                 const std::vector<GraphReading>& readings) {
  // Readings are matched to graphs by index, so any other count turns them off.
  const bool reads = readings.size() == graphs.size();
  PictureResult result;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error(fmt::format("cannot make the folder '{}': {}", dir.string(), ec.message()));
  std::set<std::string> used;
  for (std::size_t k = 0; k < graphs.size(); ++k) {
    const auto& g = graphs[k];
    const std::string base = fmt::format("{}-{}", g->instrument.empty() ? "graph" : g->instrument, g->note);
    std::string name = base;
    // A second graph with base "string-60" becomes "string-60-2". This k hides the graph index
    // only within the loop.
    for (int k = 2; used.count(name); ++k) name = fmt::format("{}-{}", base, k);
    used.insert(name);
    // The name is already taken by now, so a skipped graph still shifts the numbers of later ones.
    if (g->frames.empty() || g->points < 1) {
      result.skipped.push_back(fmt::format("{}: the network was never updated, so there is no picture", name));
      continue;
    }
    const auto path = dir / (name + ".png");
    if (!reads) {
      writePng(drawFrames(g->frames, g->points), path);
      result.written.push_back(path);
      continue;
    }
    const GraphReading& r = readings[k];
    const auto rows = dir / (name + "-rows.png");
    writePng(drawFrames(g->frames, g->points), rows);
    writePng(drawGraphPlot({r.title, &g->frames, g->points, r.rowSeconds, r.drawing ? &*r.drawing : nullptr}), path);
    result.written.push_back(path);
    result.written.push_back(rows);
  }
  return result;
}

}  // namespace plovex::render
