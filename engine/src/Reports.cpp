/*
 * Turns reports into text and prints them to stderr as whole lines, leaving out plain messages in
 * quiet mode.
 */
#include <plovex/engine/Reports.h>

#include <fmt/format.h>

#include <cstdio>

namespace plovex {
namespace {

const char* kindName(ReportKind kind) {
  switch (kind) {
    case ReportKind::InitError: return "init error";
    case ReportKind::LateInitError: return "late init error";
    case ReportKind::PerfError: return "perf error";
    case ReportKind::Fatal: return "fatal error";
    case ReportKind::Message:
    case ReportKind::Repeated: break;
  }
  return "";
}

}  // namespace

std::string formatReport(const Report& r) {
  switch (r.kind) {
    case ReportKind::Message:
      return r.text;
    case ReportKind::Repeated:
      return fmt::format("last report repeated {} time{}", r.count, r.count == 1 ? "" : "s");
    default:
      break;
  }
  // With neither an instrument nor a note the place is left out, as in "fatal error: text".
  if (r.instrument.empty() && r.note == 0) return fmt::format("{}: {}", kindName(r.kind), r.text);
  return fmt::format("{} in instr {}, note {} at {} s: {}", kindName(r.kind), r.instrument, r.note,
                     r.startTime, r.text);
}

void StderrSink::report(const Report& r) {
  // A Repeated report shares the fate of the report before it, which lastDropped_ remembers.
  // Printed after a dropped message, its count would seem to belong to an earlier line.
  const bool drop = r.kind == ReportKind::Repeated ? lastDropped_ : quiet_ && r.kind == ReportKind::Message;
  if (r.kind != ReportKind::Repeated) lastDropped_ = drop;
  if (drop) return;
  std::string line = formatReport(r);
  // Text that brings its own newline gets no second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fputs(line.c_str(), stderr);
}

}  // namespace plovex
