#pragma once
// Graphs that modules open (dispset) and redraw (display).

#include <plovex/engine/Engine.h>

#include <memory>
#include <string>
#include <vector>

namespace plovex::detail {

class GraphStore {
 public:
  // Opens a new graph and sets the window's number (index + 1), values,
  // count, caption and label.
  void open(WINDAT& w, double* values, int32_t count, const char* caption, const char* label,
            std::string instrument, int note);
  // Appends a copy of the window's current values to its graph when the
  // graph keeps this redraw (see kMaxGraphFrames); a window that was never
  // opened is ignored.
  void draw(const WINDAT& w);
  // Fills the window as open() does but keeps no graph: its number stays 0,
  // so display() ignores it.  Allocates nothing.
  static void openUnkept(WINDAT& w, double* values, int32_t count, const char* caption, const char* label);
  const std::vector<std::unique_ptr<Graph>>& all() const { return graphs_; }

 private:
  std::vector<std::unique_ptr<Graph>> graphs_;
};

}  // namespace plovex::detail
