// The engine's services for notes that start on an audio thread: a note
// prepared for reuse plays again exactly as it first did and allocates
// nothing from its restart to its end; graphs that nothing will draw keep
// nothing; queued reports wait, allocation-free, for the thread that drains
// them.

#include "DenseRig.h"
#include "AllocationCounter.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using namespace dense;
using ::testing::HasSubstr;
namespace counter = plovex::test::detail;

// One note holding a 32-mass network struck at set-up and its scanner.
struct StruckNote {
  std::unique_ptr<NoteInstance> note;
  double* out = nullptr;
};

StruckNote struck(Rig& rig, double disp = 0.0) {
  rig.networkTables(32);
  rig.h.table(kStiff, std::vector<double>(32 * 32, 0.05));
  rig.h.table(kShape, {0.0, 0.5, 1.0, 0.5});
  std::vector<double> traj;
  for (int i = 0; i < 32; i++) traj.push_back(i);
  rig.trajectory(traj);
  StruckNote s;
  s.note = rig.h.note("struck");
  ScanuArgs a;
  a.init = -kShape;  // strikes with the hammer's shape
  a.rate = 0.0005;
  a.disp = disp;
  rig.scanu(*s.note, a);
  ScansArgs sa;
  sa.freq = 440;
  PSCSNS* scan = rig.scans(*s.note, sa);
  s.out = scan->a_out;
  return s;
}

// Sets the note up, runs `periods` and ends it; the samples it gave, in a
// block sized before the note starts (so that keeping them allocates nothing).
std::vector<double> playOnce(NoteInstance& note, const double* out, int ksmps, int periods) {
  std::vector<double> got(static_cast<std::size_t>(ksmps * periods));
  EXPECT_TRUE(note.init());
  for (int p = 0; p < periods; ++p) {
    note.perform();
    std::copy(out, out + ksmps, got.begin() + p * ksmps);
  }
  note.end();
  return got;
}

TEST(LiveReuse, ARestartedNotePlaysAsItFirstDidWithoutAllocating) {
  Rig rig;
  rig.h.engine.reserveRunMemory(1 << 20);
  StruckNote s = struck(rig);
  s.note->prepareForReuse(1 << 20);
  rig.h.engine.reserveNotes(1);
  const int ksmps = rig.h.engine.options().ksmps;
  const std::vector<double> first = playOnce(*s.note, s.out, ksmps, 200);
  ASSERT_TRUE(std::any_of(first.begin(), first.end(), [](double v) { return v != 0.0; }));
  for (int again = 0; again < 2; ++again) {
    std::vector<double> next(first.size());
    counter::armAllocationCounter();
    ASSERT_TRUE(s.note->restart(10 + again, 1.0));
    ASSERT_TRUE(s.note->init());
    for (int p = 0; p < 200; ++p) {
      s.note->perform();
      std::copy(s.out, s.out + ksmps, next.begin() + p * ksmps);
    }
    s.note->end();
    const long allocations = counter::disarmAllocationCounter();
    EXPECT_EQ(next, first);
    if (plovex::test::AllocationGuard::available()) {
      EXPECT_EQ(allocations, 0);
    }
    EXPECT_EQ(s.note->noteNumber(), 10 + again);
  }
  EXPECT_GT(s.note->peakBytes(), 0u);
  EXPECT_LE(s.note->peakBytes(), s.note->reservedBytes());
  EXPECT_FALSE(s.note->overflowed());
  EXPECT_EQ(rig.h.engine.reserveOverflows(), 0);
}

TEST(LiveReuse, TooLittleReservedMemoryIsSaidAndGrows) {
  Rig rig;
  StruckNote s = struck(rig);
  s.note->prepareForReuse(64);
  const int ksmps = rig.h.engine.options().ksmps;
  const std::vector<double> first = playOnce(*s.note, s.out, ksmps, 20);
  EXPECT_TRUE(s.note->overflowed());
  s.note->growReserve(1 << 20);
  EXPECT_FALSE(s.note->overflowed());
  ASSERT_TRUE(s.note->restart(2, 0.0));
  EXPECT_EQ(playOnce(*s.note, s.out, ksmps, 20), first);
  EXPECT_FALSE(s.note->overflowed());
}

TEST(LiveReuse, GraphsKeepNothingWhenNothingWillDrawThem) {
  for (const bool keep : {false, true}) {
    EngineOptions o;
    o.keepGraphs = keep;
    Rig rig(o);
    StruckNote s = struck(rig, 1.0);
    playOnce(*s.note, s.out, o.ksmps, 100);
    ASSERT_EQ(rig.h.engine.graphs().size(), keep ? 1u : 0u) << keep;
    if (keep) {
      EXPECT_FALSE(rig.h.engine.graphs()[0]->frames.empty());
    }
  }
}

TEST(LiveReuse, QueuedReportsWaitForTheDrainAndSayWhatWasLost) {
  Rig rig;
  PLOVEX* h = rig.h.engine.handle();
  rig.h.engine.queueReports(true);
  const int sent = 300;  // more than the queue holds
  counter::armAllocationCounter();
  for (int i = 0; i < sent; ++i) h->Message(h, "message %d\n", i);
  const long allocations = counter::disarmAllocationCounter();
  if (plovex::test::AllocationGuard::available()) {
    EXPECT_EQ(allocations, 0);
  }
  EXPECT_TRUE(rig.h.sink.reports.empty());
  rig.h.engine.drainReports();
  rig.h.engine.flushReports();
  const auto texts = rig.h.sink.messages();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "message 0\n");
  EXPECT_THAT(texts.back(), HasSubstr("44 reports were lost"));
  EXPECT_EQ(texts.size(), 257u);
}

}  // namespace
