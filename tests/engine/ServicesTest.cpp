// The host services of the handle, called as a module calls them.

#include "Probe.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace plovex::test {
namespace {

class Services : public ProbeTest {
 protected:
  // The engine is a member of the base class and so already exists when this is initialised.
  PLOVEX* h = engine.handle();
};

TEST_F(Services, HandleCarriesTheOptionsAndTheEngine) {
  Engine custom(EngineOptions{48000.0, 16, "."});
  PLOVEX* p = custom.handle();
  EXPECT_EQ(p->abi_version, PLOVEX_ABI_VERSION);
  EXPECT_EQ(p->struct_size, sizeof(PLOVEX));
  EXPECT_EQ(p->ksmps, 16);
  EXPECT_EQ(p->esr, 48000.0);
  EXPECT_EQ(p->onedsr, 1.0 / 48000.0);
  EXPECT_NE(p->host, nullptr);
  // The way back from a handle must give the very same engine, so addresses are compared.
  EXPECT_EQ(&Engine::fromHandle(p), &custom);
  int data = 3;
  custom.setUserData(&data);
  EXPECT_EQ(custom.userData(), &data);
}

TEST(EngineOptionsTest, RefusesRatesAndPeriodsThatCannotRun) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN is the case a simple "not above zero" test would let pass, since each ordered comparison
  // with it is false; infinity is above zero and needs its own refusal.
  const EngineOptions bad[] = {{44100.0, 0, "."},  {44100.0, -4, "."}, {0.0, 32, "."},
                               {-1.0, 32, "."},    {std::nan(""), 32, "."}, {inf, 32, "."}};
  for (const auto& o : bad) EXPECT_THROW(Engine{o}, EngineError) << o.sampleRate << " " << o.ksmps;
}

TEST_F(Services, FTFindTruncatesAndRefusesWhatNamesNoTable) {
  FUNC& one = engine.setTable(1, {1, 2, 3});
  FUNC& two = engine.setTable(2, {4});
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double number;
    FUNC* expected;
  } cases[] = {{1.0, &one}, {1.9, &one}, {2.0, &two}, {2.99, &two}, {0.5, nullptr}, {0.0, nullptr},
               {-1.0, nullptr}, {-1.5, nullptr}, {3.0, nullptr}, {1e12, nullptr}, {std::nan(""), nullptr},
               {inf, nullptr}, {-inf, nullptr}};
  // The number is cut towards zero, so 1.9 finds table 1 and 0.5 becomes 0, which is no table.
  // NaN, the infinities and 1e12 don't fit an int and have to be refused before any conversion.
  // The loop copies each case to drop the const from the address it passes.
  for (auto c : cases) EXPECT_EQ(h->FTFind(h, &c.number), c.expected) << c.number;
  EXPECT_EQ(h->FTFind(h, nullptr), nullptr);
  EXPECT_EQ(one.flen, 3);
  EXPECT_EQ(one.fno, 1);
  EXPECT_EQ(one.ftable[2], 3.0);
}

TEST_F(Services, GetTableGivesValuesOrANegativeLength) {
  FUNC& t = engine.setTable(5, {0.5, 0.25});
  double* values = nullptr;
  EXPECT_EQ(h->GetTable(h, &values, 5), 2);
  // The caller gets the table's own values, not a copy.
  EXPECT_EQ(values, t.ftable);
  EXPECT_LT(h->GetTable(h, &values, 6), 0);
  // A failed lookup clears the pointer that the successful one had set, so old values can't be
  // used by mistake.
  EXPECT_EQ(values, nullptr);
  EXPECT_LT(h->GetTable(h, &values, 0), 0);
}

TEST_F(Services, TablesKeepTheirRecordWhenReplacedAndRefuseBadNumbers) {
  FUNC* first = &engine.setTable(3, {1, 2});
  FUNC* second = &engine.setTable(3, {7, 8, 9});
  // Replacing a table refills the same record. A FUNC pointer taken earlier stays good and shows
  // the new length, 3 in place of 2.
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->flen, 3);
  EXPECT_EQ(engine.findTable(3), second);
  EXPECT_EQ(engine.findTable(4), nullptr);
  EXPECT_THROW(engine.setTable(0, {1}), EngineError);
  EXPECT_THROW(engine.setTable(-2, {1}), EngineError);
  EXPECT_THROW(engine.setTable(9, {}), EngineError);
}

TEST_F(Services, MallocAndCallocGiveDistinctAlignedZeroedBlocks) {
  std::vector<unsigned char*> blocks;
  for (std::size_t n : {0u, 1u, 17u, 100u, 4096u}) {
    // Both services promise the same here, so Malloc clears its memory too, unlike the C function.
    for (auto* get : {h->Malloc, h->Calloc}) {
      auto* p = static_cast<unsigned char*>(get(h, n));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << n << " at " << i;
      // Dirties the block: a later one that overlapped it or reused it without clearing would fail
      // the zero check.
      std::memset(p, 0xA5, n);
      for (auto* other : blocks) EXPECT_NE(other, p);
      blocks.push_back(p);
    }
  }
}

TEST_F(Services, GlobalsAreZeroFilledNamedOnceAndPerEngine) {
  ASSERT_EQ(h->CreateGlobalVariable(h, "g", 64), 0);
  auto* g = static_cast<unsigned char*>(h->QueryGlobalVariable(h, "g"));
  ASSERT_NE(g, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(g[i], 0);
  g[0] = 9;
  // A taken name is refused and the existing block is left alone: the query gives the same
  // address, and the 9 is still in it.
  EXPECT_NE(h->CreateGlobalVariable(h, "g", 64), 0);
  EXPECT_EQ(h->QueryGlobalVariable(h, "g"), g);
  EXPECT_EQ(g[0], 9);
  EXPECT_EQ(h->QueryGlobalVariable(h, "h"), nullptr);
  EXPECT_NE(h->CreateGlobalVariable(h, "", 8), 0);
  Engine other;
  // Each engine has its own names, so a global made in one is unknown in another.
  EXPECT_EQ(other.handle()->QueryGlobalVariable(other.handle(), "g"), nullptr);
}

TEST_F(Services, MessagesAndErrorsOutsideNotesAreReportedVerbatim) {
  EXPECT_EQ(h->LocalizeString("text"), std::string("text"));
  const char* same = "kept";
  // The text comes back as the same pointer, with no copy made.
  EXPECT_EQ(h->LocalizeString(same), same);
  h->Message(h, "m %d %s\n", 3, "x");
  // Both error services return a value other than zero, so a module can pass it on as its own
  // failing status.
  EXPECT_NE(h->InitError(h, "i %.2f", 0.5), 0);
  EXPECT_NE(h->PerfError(h, "p %s", "y"), 0);
  ASSERT_EQ(sink.reports.size(), 3u);
  EXPECT_EQ(kinds(), (std::vector{ReportKind::Message, ReportKind::InitError, ReportKind::PerfError}));
  EXPECT_EQ(sink.reports[0].text, "m 3 x\n");
  EXPECT_EQ(sink.reports[1].text, "i 0.50");
  EXPECT_EQ(sink.reports[2].text, "p y");
  EXPECT_EQ(sink.reports[0].instrument, "");
  EXPECT_EQ(sink.reports[0].note, 0);
  // Only the init error and the perf error count; the message does not.
  EXPECT_EQ(engine.errorCount(), 2);
}

TEST_F(Services, LongTextsAreCut) {
  const std::string longText(5000, 'x');
  h->Message(h, "%s", longText.c_str());
  ASSERT_EQ(sink.reports.size(), 1u);
  // The bounds are loose on purpose of the check: the text must be shortened, but a useful part of
  // it has to remain.
  EXPECT_GT(sink.reports[0].text.size(), 500u);
  EXPECT_LT(sink.reports[0].text.size(), longText.size());
}

TEST_F(Services, BurstsOfOneReportCollapseIntoACount) {
  for (int i = 0; i < 5; ++i) h->Message(h, "same");
  h->Message(h, "other");
  h->Message(h, "other");
  // The flush delivers the pending count of 1 and also ends the burst, so the next "other" is a
  // full report and not a repeat.
  engine.flushReports();
  h->Message(h, "other");
  ASSERT_EQ(sink.reports.size(), 5u);
  EXPECT_EQ(kinds(), (std::vector{ReportKind::Message, ReportKind::Repeated, ReportKind::Message,
                                  ReportKind::Repeated, ReportKind::Message}));
  // Of five equal messages the first is delivered at once and four are counted. The count goes out
  // when a different report arrives.
  EXPECT_EQ(sink.reports[1].count, 4);
  EXPECT_EQ(sink.reports[1].text, "same");
  EXPECT_EQ(sink.reports[3].count, 1);
  EXPECT_EQ(sink.reports[4].text, "other");
}

TEST_F(Services, ErrorsOfOneBurstAllCountButKindsDoNotMerge) {
  for (int i = 0; i < 3; ++i) h->PerfError(h, "e");
  h->InitError(h, "e");
  // Three perf errors and one init error make 4, although one of the reports delivered is only a
  // count. The equal text "e" does not join the two kinds.
  EXPECT_EQ(engine.errorCount(), 4);
  EXPECT_EQ(kinds(), (std::vector{ReportKind::PerfError, ReportKind::Repeated, ReportKind::InitError}));
}

TEST(EngineReports, ThePendingCountIsDeliveredWhenTheEngineEnds) {
  // The sink stands outside the engine's scope because the engine still writes to it while it is
  // being destroyed.
  CaptureSink sink;
  {
    Engine engine;
    engine.setReportSink(&sink);
    PLOVEX* h = engine.handle();
    for (int i = 0; i < 3; ++i) h->Message(h, "again");
  }
  ASSERT_EQ(sink.reports.size(), 2u);
  EXPECT_EQ(sink.reports[1].kind, ReportKind::Repeated);
  // Three messages less the one delivered at once.
  EXPECT_EQ(sink.reports[1].count, 2);
}

TEST_F(Services, DieReportsAndUnwindsToTheCaller) {
  try {
    h->Die(h, "stop %d", 4);
    FAIL() << "Die returned";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "stop 4");
  }
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].kind, ReportKind::Fatal);
  EXPECT_EQ(sink.reports[0].text, "stop 4");
}

TEST_F(Services, AuxAllocOutsideAnyInstanceEndsTheRun) {
  AUXCH aux{};
  // No opcode is being called, so there is no instance to own the block. The run ends and aux
  // stays empty.
  EXPECT_THROW(h->AuxAlloc(h, 16, &aux), RunAborted);
  EXPECT_EQ(aux.auxp, nullptr);
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].kind, ReportKind::Fatal);
}

TEST_F(Services, GraphsKeepEveryRedraw) {
  double values[3] = {1, 2, 3};
  WINDAT first{};
  WINDAT second{};
  h->dispset(h, &first, values, 3, "Mass displacement", 0, "Scansynth window");
  h->dispset(h, &second, values, 2, "other", 1, "l");
  // Window numbers start at 1, which leaves the 0 of a zeroed record to mean that it was never set
  // up.
  EXPECT_EQ(first.windid, 1u);
  EXPECT_EQ(second.windid, 2u);
  EXPECT_STREQ(first.caption, "Mass displacement");
  EXPECT_STREQ(first.label, "Scansynth window");
  h->display(h, &first);
  // dispset keeps the address of the values and display copies what is there at that moment. The
  // first frame therefore stays 1, 2, 3 and the second becomes 1, 5, 3.
  values[1] = 5;
  h->display(h, &first);
  WINDAT never{};
  // A record that never went through dispset is ignored: no third graph appears below.
  h->display(h, &never);
  const auto& graphs = engine.graphs();
  ASSERT_EQ(graphs.size(), 2u);
  EXPECT_EQ(graphs[0]->caption, "Mass displacement");
  EXPECT_EQ(graphs[0]->label, "Scansynth window");
  EXPECT_EQ(graphs[0]->points, 3);
  EXPECT_EQ(graphs[0]->frames, (std::vector<std::vector<double>>{{1, 2, 3}, {1, 5, 3}}));
  EXPECT_TRUE(graphs[1]->frames.empty());
  EXPECT_EQ(graphs[1]->points, 2);
}

TEST_F(Services, GraphsOfLongRunsKeepABoundedNumberOfEvenlySpacedRedraws) {
  double value = 0;
  WINDAT w{};
  h->dispset(h, &w, &value, 1, "Mass displacement", 0, "Scansynth window");
  const Graph& graph = *engine.graphs()[0];
  // Below the bound every redraw is kept; past it, at every size, the rows
  // are redraws 0, stride, 2 * stride, ... and reach to the latest stride.
  const auto bound = static_cast<long long>(kMaxGraphFrames);
  long long done = 0;
  // The totals build on each other, since done carries over from one to the next. They stop just
  // below the bound, exactly at it, and well past it.
  for (long long redraws : {bound - 1, bound, 3 * bound + 5, 9 * bound}) {
    for (; done < redraws; ++done) {
      // Each redraw draws its own index, so a kept row tells which redraw it came from, and row j
      // must hold j times the stride.
      value = static_cast<double>(done);
      h->display(h, &w);
    }
    EXPECT_EQ(graph.redraws, redraws);
    const long long s = graph.stride;
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4.
    EXPECT_EQ(s & (s - 1), 0) << redraws;
    // The limit is strict: at exactly the bound, a stride of 1 would give as many rows as the
    // bound, so the rows must have been thinned by then.
    EXPECT_LT(graph.frames.size(), kMaxGraphFrames) << redraws;
    if (redraws >= bound) {
      EXPECT_GE(graph.frames.size(), kMaxGraphFrames / 2) << redraws;
    }
    for (std::size_t j = 0; j < graph.frames.size(); ++j)
      ASSERT_EQ(graph.frames[j], std::vector<double>{static_cast<double>(j) * s}) << redraws << " row " << j;
    // The next row due lies beyond the latest redraw, so the kept rows lag behind by less than one
    // stride.
    EXPECT_GT(static_cast<long long>(graph.frames.size()) * s, redraws - 1) << redraws;
  }
  // After 9 times the bound, a stride of 8 would need 9/8 of the bound in rows and 32 would leave
  // 9/32, less than the half required. Only 16 fits, with 9/16.
  EXPECT_EQ(graph.stride, 16);  // halved at 2, 4, 8 and 16 times the bound
}

TEST_F(Services, CaptionsLongerThanTheWindowRecordAreCut) {
  double v = 0;
  WINDAT w{};
  const std::string longCaption(200, 'c');
  h->dispset(h, &w, &v, 1, longCaption.c_str(), 0, "l");
  // One place is kept for the closing zero. Only the window record is cut; the engine's graph
  // holds all 200 characters.
  EXPECT_EQ(std::strlen(w.caption), sizeof w.caption - 1);
  EXPECT_EQ(engine.graphs()[0]->caption, longCaption);
}

TEST_F(Services, AppendOpcodesRegistersInOrderAndRefusesATakenName) {
  const OENTRY rows[] = {probeRow("a1", "", "i"), probeRow("a2", "k", "")};
  ASSERT_EQ(h->AppendOpcodes(h, rows, 2), 0);
  const OENTRY more[] = {probeRow("a3", "", ""), probeRow("a1", "", ""), probeRow("a4", "", "")};
  // Rows are taken one by one up to the first refusal: a3 is registered and stays, a1 is taken,
  // and a4 is not reached.
  EXPECT_NE(h->AppendOpcodes(h, more, 3), 0);
  std::vector<std::string> names;
  for (const auto& r : engine.opcodes()) names.emplace_back(r.opname);
  EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(engine.findOpcode("a4"), nullptr);
  ASSERT_NE(engine.findOpcode("a2"), nullptr);
  EXPECT_STREQ(engine.findOpcode("a2")->outypes, "k");
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].kind, ReportKind::Fatal);
  EXPECT_NE(sink.reports[0].text.find("\"a1\""), std::string::npos);
  EXPECT_NE(h->AppendOpcodes(h, rows, -1), 0);
}

TEST_F(Services, AFoundRowIsTheRegisteredOneAndKeepsItsName) {
  std::vector<std::string> names;
  // The names are complete before their c_str pointers are handed out, because a growing vector
  // would move the strings and leave those pointers dangling.
  for (int i = 0; i < 200; ++i) names.push_back("more" + std::to_string(i));
  for (const auto& name : names) {
    // The row lives for one round only, so the engine has to keep a copy of it.
    const OENTRY row[] = {probeRow(name.c_str(), "", "")};
    ASSERT_EQ(engine.appendOpcodes(row), 0);
  }
  const auto all = engine.opcodes();
  ASSERT_EQ(all.size(), 200u);
  // Every 37th row from 0 to 185 is checked by address: a lookup must lead to the registered
  // element itself, also after the list has grown to 200 rows.
  for (std::size_t i = 0; i < all.size(); i += 37) EXPECT_EQ(engine.findOpcode(names[i]), &all[i]) << i;
}

TEST(ReportFormat, ErrorsNameTheNoteAndMessagesStayVerbatim) {
  // The last number of a report is its repeat count, which only the Repeated cases show, with
  // "time" for 1 and "times" for 3. An empty instrument leaves out the part that names the note.
  const struct {
    Report report;
    std::string text;
  } cases[] = {
      {{ReportKind::Message, "hello\n", "i1", 2, 0.5, 0}, "hello\n"},
      {{ReportKind::InitError, "bad", "i1", 2, 0.5, 0}, "init error in instr i1, note 2 at 0.5 s: bad"},
      {{ReportKind::LateInitError, "x", "a", 1, 0, 0}, "late init error in instr a, note 1 at 0 s: x"},
      {{ReportKind::PerfError, "p", "b", 3, 1.25, 0}, "perf error in instr b, note 3 at 1.25 s: p"},
      {{ReportKind::Fatal, "f", "", 0, 0, 0}, "fatal error: f"},
      {{ReportKind::Repeated, "f", "", 0, 0, 3}, "last report repeated 3 times"},
      {{ReportKind::Repeated, "f", "", 0, 0, 1}, "last report repeated 1 time"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatReport(c.report), c.text);
}

}  // namespace
}  // namespace plovex::test

namespace plovex::test {
namespace {

// A quiet sink drops messages, and a repeat count only together with the
// report it counts: the count of a printed error is printed too.
TEST(StderrSinkQuiet, DropsARepeatCountOnlyAfterADroppedReport) {
  StderrSink sink(true);
  ::testing::internal::CaptureStderr();
  // The message is dropped and takes the count of 5 after it along. The init error is printed, and
  // so is its count of 2.
  sink.report({ReportKind::Message, "chatter\n", "", 0, 0, 0});
  sink.report({ReportKind::Repeated, "chatter\n", "", 0, 0, 5});
  sink.report({ReportKind::InitError, "bad", "", 0, 0, 0});
  sink.report({ReportKind::Repeated, "bad", "", 0, 0, 2});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "init error: bad\nlast report repeated 2 times\n");
}

}  // namespace
}  // namespace plovex::test
