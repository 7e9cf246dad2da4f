#pragma once
// Prints the engine's reports to the terminal: errors with the instrument and
// the note's start time, messages verbatim (dropped when quiet).

#include <plovex/engine/Reports.h>
#include <plovex/render/Progress.h>

#include <cstdio>

namespace plovex::render {

class ReportPrinter final : public ReportSink {
 public:
  ReportPrinter(std::FILE* out, bool quiet) : out_(out), quiet_(quiet) {}
  void setProgress(Progress* progress) { progress_ = progress; }
  void report(const Report& r) override;
  // Prints a line of the renderer's own (a newline is added when missing).
  void line(const std::string& text);

 private:
  std::FILE* out_;
  bool quiet_;
  bool lastDropped_ = false;
  Progress* progress_ = nullptr;
};

}  // namespace plovex::render
