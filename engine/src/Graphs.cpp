/*
 * Records what modules draw: open() ties a window to a new graph by number, and draw() uses that
 * number to find the graph and copy the window's values into it. The frames of a graph stay
 * bounded, because a full graph is thinned and then takes redraws at twice the spacing.
 */
#include "Graphs.h"

#include <cstring>

namespace plovex::detail {
namespace {

void copyName(char (&to)[64], const char* from) {
  // Clearing all 64 bytes and copying at most 63 leaves a terminating zero even when the name is
  // cut.
  std::memset(to, 0, sizeof to);
  if (from != nullptr) std::strncpy(to, from, sizeof to - 1);
}

}  // namespace

void GraphStore::openUnkept(WINDAT& w, double* values, int32_t count, const char* caption, const char* label) {
  w.windid = 0;
  w.fdata = values;
  w.npts = count > 0 ? count : 0;
  copyName(w.caption, caption);
  copyName(w.label, label);
}

void GraphStore::open(WINDAT& w, double* values, int32_t count, const char* caption,
                      const char* label, std::string instrument, int note) {
  auto graph = std::make_unique<Graph>();
  graph->caption = caption != nullptr ? caption : "";
  graph->label = label != nullptr ? label : "";
  graph->instrument = std::move(instrument);
  graph->note = note;
  graph->points = count > 0 ? count : 0;
  graphs_.push_back(std::move(graph));
  w.windid = graphs_.size();
  w.fdata = values;
  w.npts = count > 0 ? count : 0;
  copyName(w.caption, caption);
  copyName(w.label, label);
}

void GraphStore::draw(const WINDAT& w) {
  if (w.windid == 0 || w.windid > graphs_.size()) return;
  Graph& graph = *graphs_[w.windid - 1];
  if (w.fdata == nullptr) return;
  const long long redraw = graph.redraws++;
  if (redraw % graph.stride != 0) return;
  graph.frames.emplace_back(w.fdata, w.fdata + graph.points);
  if (graph.frames.size() < kMaxGraphFrames) return;
  // Keep redraws 0, 2 * stride, 4 * stride, ...: the next one to keep,
  // kMaxGraphFrames * stride, is a multiple of the new stride.
  std::size_t kept = 1;  // redraw 0 stays where it is
  // With a limit of 4 and stride 1, redraws 0, 1, 2, 3 shrink to 0 and 2; the stride becomes 2 and
  // redraw 4 is the next one kept.
  for (std::size_t i = 2; i < graph.frames.size(); i += 2) graph.frames[kept++] = std::move(graph.frames[i]);
  graph.frames.resize(kept);
  graph.stride *= 2;
}

}  // namespace plovex::detail
