// How the renderer's printer shows reports: folded runs of one note's lines,
// what ends a run, and -v.

#include <plovex/output/ReportPrinter.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

namespace plovex::render {
namespace {

using ::testing::HasSubstr;

// Everything a printer wrote, line by line.
class Printed {
 public:
  Printed() : file_(std::tmpfile()) {}
  ~Printed() { std::fclose(file_); }
  Printed(const Printed&) = delete;
  Printed& operator=(const Printed&) = delete;
  std::FILE* file() { return file_; }
  std::vector<std::string> lines() {
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, file_) != nullptr) {
      std::string s(buf);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      out.push_back(s);
    }
    return out;
  }

 private:
  std::FILE* file_;
};

Report message(int note, const std::string& text, ReportKind kind = ReportKind::Message) {
  Report r;
  r.kind = kind;
  r.text = text;
  r.instrument = "i";
  r.note = note;
  return r;
}

const std::string kFold = "\u2026 ";

TEST(ReportPrinter, FoldsALongRunOfOneNotesLinesAndCountsTheRest) {
  struct Case {
    const char* what;
    int lines;
    bool verbose;
    std::size_t shown;  // report lines printed
    long folded;        // 0: no fold line
  };
  for (const Case& c : {Case{"at the limit", 20, false, 20, 0}, Case{"one over", 21, false, 20, 1},
                        Case{"a flood", 500, false, 20, 480}, Case{"a flood, verbose", 500, true, 500, 0}}) {
    Printed out;
    ReportPrinter printer(out.file(), false, c.verbose);
    for (int n = 0; n < c.lines; ++n) printer.report(message(1, "line " + std::to_string(n)));
    printer.line("the end");
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), c.shown + (c.folded > 0 ? 1 : 0) + 1) << c.what;
    EXPECT_EQ(lines[0], "line 0") << c.what;
    EXPECT_EQ(lines[c.shown - 1], "line " + std::to_string(c.shown - 1)) << c.what;
    if (c.folded > 0) {
      EXPECT_EQ(lines[c.shown], kFold + std::to_string(c.folded) + (c.folded == 1 ? " more line" : " more lines") +
                                    " like this (-v shows all)")
          << c.what;
    }
    EXPECT_EQ(lines.back(), "the end") << c.what;
  }
}

// A line of another note, of another kind, or of the renderer ends a run: the
// count is printed where the run ended and a new run begins.
TEST(ReportPrinter, ARunEndsAtAnotherNoteAnotherKindOrTheRenderersOwnLine) {
  Printed out;
  ReportPrinter printer(out.file(), false);
  for (int n = 0; n < 25; ++n) printer.report(message(1, "a" + std::to_string(n)));
  printer.report(message(2, "from note 2"));
  for (int n = 0; n < 22; ++n) printer.report(message(1, "b" + std::to_string(n)));
  printer.report(message(1, "an error", ReportKind::PerfError));
  const auto lines = out.lines();
  ASSERT_EQ(lines.size(), 20u + 1 + 1 + 20 + 1 + 1);
  EXPECT_EQ(lines[20], kFold + "5 more lines like this (-v shows all)");
  EXPECT_EQ(lines[21], "from note 2");
  EXPECT_EQ(lines[22], "b0");
  EXPECT_EQ(lines[42], kFold + "2 more lines like this (-v shows all)");
  EXPECT_THAT(lines[43], HasSubstr("perf error in instr i, note 1 at 0 s: an error"));
}

// Quiet drops messages before they are counted: errors are never folded
// away by messages that were not shown.
TEST(ReportPrinter, QuietMessagesDoNotCountTowardsAFold) {
  Printed out;
  ReportPrinter printer(out.file(), true);
  for (int n = 0; n < 50; ++n) printer.report(message(1, "m"));
  printer.report(message(1, "an error", ReportKind::InitError));
  printer.endFold();
  const auto lines = out.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("an error"));
}

}  // namespace
}  // namespace plovex::render
