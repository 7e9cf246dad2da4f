#pragma once
// A progress bar on a terminal: drawn on one line, redrawn when it changes,
// wiped before other text is printed.

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace plovex::render {

class Progress {
 public:
  // Draws only when `enabled` (stderr is a terminal).
  Progress(std::FILE* out, bool enabled, std::int64_t total, double secondsPerStep);
  void update(std::int64_t done);
  // Wipes the bar so that other text starts on a clean line.
  void wipe();
  void finish();

 private:
  std::FILE* out_;
  bool enabled_;
  bool shown_ = false;
  std::int64_t total_;
  double secondsPerStep_;
  int lastPermille_ = -1;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace plovex::render
