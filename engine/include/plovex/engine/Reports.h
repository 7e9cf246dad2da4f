#pragma once
// What the engine reports: module messages and errors, tagged with the note
// they came from, delivered to a sink that the front end chooses.

#include <string>

namespace plovex {

enum class ReportKind {
  Message,    // Message(): a diagnostic
  InitError,  // InitError() during a note's set-up (the note never performs)
  LateInitError,  // InitError() during performance (the note goes on)
  PerfError,  // PerfError(): the note stops
  Fatal,      // Die(), or an engine failure that ends the run
  Repeated,   // the previous report was repeated `count` more times ("last report repeated N times")
};

struct Report {
  ReportKind kind = ReportKind::Message;
  std::string text;        // the formatted text, verbatim
  std::string instrument;  // empty when no note was running
  int note = 0;            // the note's number (1-based, in order of start); 0 when none
  double startTime = 0;    // the note's start time in seconds
  long count = 0;          // for Repeated: how many identical reports were dropped
  // The opcode whose call made the report: its place among the opcodes added
  // to the note (0, 1, ...), which lets a front end name the statement; -1
  // when no opcode was being called.
  int opcode = -1;
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void report(const Report& r) = 0;
};

// Prints to stderr: errors with "<kind> in instr <name>, note <n> at <t> s: text",
// messages verbatim; quiet drops messages (errors are always printed), and a
// repeat count only when the report it counts was dropped.
class StderrSink final : public ReportSink {
 public:
  explicit StderrSink(bool quiet = false) : quiet_(quiet) {}
  void report(const Report& r) override;

 private:
  bool quiet_;
  bool lastDropped_ = false;
};

// Formats a report the way StderrSink prints it (without a trailing newline
// unless the text has one).
std::string formatReport(const Report& r);

}  // namespace plovex
