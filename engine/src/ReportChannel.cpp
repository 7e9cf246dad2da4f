/*
 * Remembers the last report sent on and counts the equal ones that follow it; a different report,
 * a flush or a change of sink ends the run and sends the count.
 */
#include "ReportChannel.h"

namespace plovex::detail {
namespace {

bool isError(ReportKind kind) {
  return kind == ReportKind::InitError || kind == ReportKind::LateInitError ||
         kind == ReportKind::PerfError || kind == ReportKind::Fatal;
}

bool sameReport(const Report& a, const Report& b) {
  return a.kind == b.kind && a.text == b.text && a.instrument == b.instrument && a.note == b.note;
}

}  // namespace

void ReportChannel::setSink(ReportSink* sink) {
  flush();
  sink_ = sink;
}

void ReportChannel::deliver(Report r) {
  // Counted before the comparison, so errors() includes collapsed repeats.
  if (isError(r.kind)) ++errors_;
  if (last_ && sameReport(*last_, r)) {
    // Five equal reports reach the sink as the first one and a Repeated with count 4.
    ++repeats_;
    return;
  }
  flush();
  sink().report(r);
  last_ = std::move(r);
}

void ReportChannel::flush() {
  if (repeats_ > 0 && last_) {
    Report repeated = *last_;
    repeated.kind = ReportKind::Repeated;
    repeated.count = repeats_;
    sink().report(repeated);
  }
  repeats_ = 0;
  last_.reset();
}

}  // namespace plovex::detail
