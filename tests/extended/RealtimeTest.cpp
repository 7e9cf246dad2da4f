// Real-time safety of every performance function of the family, and
// control periods of 1 and 1024 samples.

#include "XNet.h"

#include <cmath>

namespace xtest {
namespace {

// Tables for a network of 16 masses and a trajectory over five of them.
void voiceTables(ModuleHarness& h) {
  standardTables(h, 16);
  // The largest entry, 15, is the last mass of the 16. A smaller network would make xscans refuse
  // this table at set-up, so the two sizes go together.
  h.table(kTraj, {0, 3, 5, 9, 15});
}

TEST(Realtime, NoHeapAllocationInAnyPerformanceFunction) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  for (int ksmps : {1, 32, 1024}) {
    ModuleHarness h(plovex::EngineOptions{.ksmps = ksmps});
    voiceTables(h);
    h.table(kOut, std::vector<double>(16, 0.0));
    auto note = h.note();
    XNetArgs reg;
    // The interval is kept in samples, 0.0005 s x 44100 = 22.05, so one block of 1024 spans about
    // 46 of them while eight blocks of 1 do not fill one.
    reg.rate = 0.0005;
    reg.ky = 0.01;
    reg.disp = 1;
    addXscanu(h, *note, reg);
    XNetArgs out = reg;
    out.id = -kOut;
    addXscanu(h, *note, out);
    for (int order = 1; order <= 4; order++) addXscans(h, *note, 0.5, 220, kTraj, 1, double(order));
    h.add(*note, "xscanmap", {note->value(), note->value(), 1.0, 1.0, 1.0, 3.0});
    h.add(*note, "xscansmap", {0.5, 0.0, 1.0, 1.0, 1.0, 4.0});
    // Set-up may allocate, so it has to be finished before the guard starts counting.
    ASSERT_TRUE(note->init());

    plovex::test::AllocationGuard guard(h.engine);
    for (int i = 0; i < 8; i++) ASSERT_TRUE(note->perform());
    EXPECT_EQ(guard.allocations(), 0) << "ksmps " << ksmps << ": " << guard.firstOffender();
  }
}

TEST(Realtime, NetworkStateIsTheSameForEveryControlPeriod) {
  std::vector<std::vector<double>> results;
  for (int ksmps : {1, 32, 1024}) {
    ModuleHarness h(plovex::EngineOptions{.ksmps = ksmps});
    voiceTables(h);
    auto note = h.note();
    XNetArgs args;
    args.rate = 0.0003;
    args.ky = 0.01;
    args.kx = 0.4;
    PSCSNUX* p = addXscanu(h, *note, args);
    PSCSNSX* s = addXscans(h, *note, 0.5, 220, kTraj, 1);
    ASSERT_TRUE(note->init());
    for (int done = 0; done < 2048; done += ksmps) {
      // The input depends on the absolute sample number done + i. Counting from i alone would
      // restart the sine in each block and give each control period a different excitation.
      for (int i = 0; i < ksmps; i++) p->a_ext[i] = 0.1 * std::sin(0.01 * (done + i));
      ASSERT_TRUE(note->perform());
      // Scanner output is checked for finiteness and not compared: a reader uses one network state
      // for a whole block, so its samples depend on ksmps.
      for (int i = 0; i < ksmps; i++) ASSERT_TRUE(std::isfinite(s->a_out[i]));
    }
    std::vector<double> state = vec(p->x1, 16);
    const auto v = vec(p->v, 16);
    state.insert(state.end(), v.begin(), v.end());
    state.push_back(p->idx);
    state.push_back(p->exti);
    results.push_back(state);
  }
  // The comparison is exact, with no tolerance: 2048 samples are 2048, 64 or 2 calls, and idx and
  // exti must also end at the same place.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// Readers whose network's note has ended stay quiet without allocating,
// the one message that says so included.
TEST(Realtime, ReadersOfAnEndedNetworkDoNotAllocate) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  for (int ksmps : {1, 1024}) {
    ModuleHarness h(plovex::EngineOptions{.ksmps = ksmps});
    voiceTables(h);
    auto netNote = h.note();
    XNetArgs args;
    args.rate = 0.0005;
    addXscanu(h, *netNote, args);
    auto readers = h.note();
    PSCSNSX* s = addXscans(h, *readers, 0.5, 220, kTraj, 1);
    h.add(*readers, "xscanmap", {readers->value(), readers->value(), 1.0, 1.0, 1.0, 3.0});
    h.add(*readers, "xscansmap", {0.5, 0.0, 1.0, 1.0, 1.0, 4.0});
    ASSERT_TRUE(netNote->init());
    ASSERT_TRUE(readers->init());

    h.sink.clear();  // the matrix table's lines
    plovex::test::AllocationGuard guard(h.engine);
    for (int i = 0; i < 8; i++) {
      if (i == 4) netNote->end();
      if (i < 4) {
        ASSERT_TRUE(netNote->perform());
      }
      ASSERT_TRUE(readers->perform());
    }
    EXPECT_EQ(guard.allocations(), 0) << "ksmps " << ksmps << ": " << guard.firstOffender();
    for (int i = 0; i < ksmps; i++) ASSERT_EQ(s->a_out[i], 0.0) << i;
    // Three readers each performed four blocks after the network ended, so three messages mean one
    // per reader, not one per block.
    h.engine.flushReports();
    EXPECT_EQ(h.sink.messages().size(), 3u);
  }
}

}  // namespace
}  // namespace xtest
