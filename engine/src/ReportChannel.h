#pragma once
// Delivers reports to the front end's sink, collapsing bursts of identical
// reports into one and a Repeated report with the count of the dropped ones.

#include <plovex/engine/Reports.h>

#include <optional>

namespace plovex::detail {

class ReportChannel {
 public:
  // nullptr restores the default sink (stderr).
  void setSink(ReportSink* sink);
  void deliver(Report r);
  // Ends the current burst: delivers its Repeated report, if any.
  void flush();
  int errors() const { return errors_; }

 private:
  ReportSink& sink() { return sink_ != nullptr ? *sink_ : fallback_; }

  ReportSink* sink_ = nullptr;
  StderrSink fallback_;
  std::optional<Report> last_;
  long repeats_ = 0;
  int errors_ = 0;
};

}  // namespace plovex::detail
