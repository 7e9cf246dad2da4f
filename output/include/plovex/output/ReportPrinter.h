#pragma once
// Prints the engine's reports to the terminal: each with the place of the
// statement that made it, the instrument and the note; errors always,
// messages unless quiet.  The module's text is shown verbatim.  More than
// kFoldAfter lines in a row of one note and kind are folded into one line
// that counts the rest, unless verbose.

#include <plovex/perform/ReportSources.h>

#include <plovex/engine/Reports.h>
#include <plovex/output/Progress.h>

#include <cstdio>
#include <string>

namespace plovex::render {

class ReportPrinter final : public ReportSink {
 public:
  static constexpr long kFoldAfter = 20;

  ReportPrinter(std::FILE* out, bool quiet, bool verbose = false) : out_(out), quiet_(quiet), verbose_(verbose) {}
  void setProgress(Progress* progress) { progress_ = progress; }
  // Names the statements of the reports from now on (nullptr: none).
  void setSources(const ReportSources* sources) { sources_ = sources; }
  void report(const Report& r) override;
  // Prints a line of the renderer's own (a newline is added when missing);
  // it ends a run of folded lines.
  void line(const std::string& text);
  // Prints the count of the lines folded so far, if any.
  void endFold();

 private:
  // The lines of one report as shown.
  std::string format(const Report& r) const;
  void print(const std::string& text);

  std::FILE* out_;
  bool quiet_;
  bool verbose_;
  bool lastDropped_ = false;
  Progress* progress_ = nullptr;
  const ReportSources* sources_ = nullptr;
  // The run of lines that folding counts: one note's, of one kind.
  struct Run {
    std::string instrument;
    int note = -1;
    ReportKind kind = ReportKind::Message;
    long lines = 0;
    long folded = 0;
  } run_;
};

}  // namespace plovex::render
