/*
 * Writes each report that is not dropped as one flushed line, wiping the progress display first
 * when one is set.
 */
#include "ReportPrinter.h"

namespace plovex::render {

void ReportPrinter::line(const std::string& text) {
  if (progress_ != nullptr) progress_->wipe();
  std::fputs(text.c_str(), out_);
  if (text.empty() || text.back() != '\n') std::fputc('\n', out_);
  std::fflush(out_);
}

void ReportPrinter::report(const Report& r) {
  const bool drop = quiet_ && (r.kind == ReportKind::Message || (r.kind == ReportKind::Repeated && lastDropped_));
  // A repeat shares the fate of the last report that was not one, so it must leave this flag
  // alone.
  if (r.kind != ReportKind::Repeated) lastDropped_ = drop;
  if (drop) return;
  line(formatReport(r));
}

}  // namespace plovex::render
