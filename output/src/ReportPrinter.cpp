/*
 * Prints reports and plain lines, folding long runs of similar reports into a count. report
 * decides whether to drop, fold or print; line and a change of run both close the fold first.
 * print wipes the progress bar, so the two can share a terminal.
 */
#include <plovex/output/ReportPrinter.h>

#include <plovex/platform/ShownText.h>

#include <fmt/format.h>

namespace plovex::render {

void ReportPrinter::print(const std::string& text) {
  if (progress_ != nullptr) progress_->wipe();
  std::fputs(terminalLines(text).c_str(), out_);
  if (text.empty() || text.back() != '\n') std::fputc('\n', out_);
  std::fflush(out_);
}

void ReportPrinter::line(const std::string& text) {
  endFold();
  print(text);
}

void ReportPrinter::endFold() {
  // Calls print rather than line, which would come back here.
  if (run_.folded > 0) print(fmt::format("\u2026 {} more line{} like this (-v shows all)", run_.folded, run_.folded == 1 ? "" : "s"));
  run_ = Run{};
}

std::string ReportPrinter::format(const Report& r) const {
  const auto source = sources_ != nullptr ? sources_->of(r) : std::nullopt;
  if (!source) return formatReport(r);
  std::string text;
  if (r.kind == ReportKind::Message)
    text = fmt::format("{}: instr {}, note {} at {} s: {}", source->place, r.instrument, r.note, r.startTime, r.text);
  else
    text = fmt::format("{}: {}", source->place, formatReport(r));
  // Notes each start on their own line, whether or not the text already ended with one.
  for (const auto& note : source->notes) {
    if (text.empty() || text.back() != '\n') text += '\n';
    text += fmt::format("{}: note: {}", source->place, note);
  }
  return text;
}

void ReportPrinter::report(const Report& r) {
  const bool drop = quiet_ && (r.kind == ReportKind::Message || (r.kind == ReportKind::Repeated && lastDropped_));
  // A repeat leaves lastDropped_ alone, so several repeats in a row share the fate of the report
  // they count.
  if (r.kind != ReportKind::Repeated) lastDropped_ = drop;
  if (drop) return;
  // A repeat count belongs to the run of the report it counts.
  const bool sameRun = run_.instrument == r.instrument && run_.note == r.note &&
                       (r.kind == run_.kind || r.kind == ReportKind::Repeated);
  if (!sameRun) {
    endFold();
    run_.instrument = r.instrument;
    run_.note = r.note;
    run_.kind = r.kind;
  }
  // Prints the first kFoldAfter reports of a run and counts the rest; verbose mode prints them
  // too.
  if (++run_.lines > kFoldAfter && !verbose_) {
    ++run_.folded;
    return;
  }
  print(format(r));
}

}  // namespace plovex::render
