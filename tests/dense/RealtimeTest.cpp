// Real-time safety: no performance call of the dense family allocates, with
// a control period of 1 and of 1024 samples.

#include "DenseRig.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dense;
using plovex::test::AllocationGuard;

// The notes own the records and the raw pointers only look into them, so p must not be read once
// net has ended. Both scan and s stay null when the network has a negative id.
struct Voice {
  std::unique_ptr<NoteInstance> net, scan;
  PSCSNU* p = nullptr;
  PSCSNS* s = nullptr;
};

// The change is applied after the common tables and arguments are set and before any note is set
// up, so it can override each default.
struct Scenario {
  const char* name;
  std::function<void(Rig&, ScanuArgs&, ScansArgs&)> change;
  bool endNetwork;  // the network's note ends half way
};
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class NoAllocation : public ::testing::TestWithParam<std::tuple<Scenario, int>> {};

Voice voice(Rig& rig, const ScanuArgs& a, const ScansArgs& s) {
  Voice v;
  v.net = rig.h.note("network");
  v.p = rig.scanu(*v.net, a);
  EXPECT_TRUE(v.net->init());
  // A negative id names an output table instead of registering a network, so a scanner would have
  // nothing to look up.
  if (a.id >= 0) {
    v.scan = rig.h.note("scanner");
    v.s = rig.scans(*v.scan, s);
    EXPECT_TRUE(v.scan->init());
  }
  return v;
}

TEST_P(NoAllocation, InAnyPerformanceCall) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  const auto& [sc, ksmps] = GetParam();
  EngineOptions o;
  o.ksmps = ksmps;
  Rig rig(o);
  rig.networkTables(32);
  rig.h.table(kVel, std::vector<double>(32, 0.001));
  rig.h.table(kStiff, std::vector<double>(32 * 32, 0.1));
  rig.h.table(kOut, std::vector<double>(32, 0.0));
  std::vector<double> traj;
  for (int i = 0; i < 32; i++) traj.push_back(i);
  rig.trajectory(traj);
  ScanuArgs a;
  a.rate = 0.0002;
  a.kf = 0.01;
  a.ky = 0.001;
  a.init = -kShape;
  ScansArgs s;
  s.freq = 220.0;
  sc.change(rig, a, s);
  Voice v = voice(rig, a, s);
  // Both block sizes cover 4096 samples: 4096 periods of 1, or 4 periods of 1024.
  const int periods = std::max(4, 4096 / ksmps);
  // Created after the set-up, which may allocate; from here on the performance calls and the
  // ending of the network's note are counted.
  AllocationGuard guard(rig.h.engine);
  for (int k = 0; k < periods; k++) {
    // With 4 periods the note ends before period 2, leaving periods 2 and 3 for the scanner to run
    // without its network.
    if (sc.endNetwork && k == periods / 2) v.net->end();
    // Skips the network's note once it has ended, while the scanner's note below goes on.
    if (v.net->state() == plovex::NoteState::Performing) v.net->perform();
    if (v.scan) {
      ASSERT_TRUE(v.scan->perform());
    }
  }
  EXPECT_EQ(guard.allocations(), 0) << "first: " << guard.firstOffender();
  if (v.s != nullptr && !sc.endNetwork) {
    EXPECT_TRUE(std::isfinite(v.s->a_out[0]));
  }
}

std::vector<Scenario> scenarios() {
  // The returned lambda copies n, because it is called long after this helper has returned.
  auto order = [](int n) {
    return [n](Rig&, ScanuArgs&, ScansArgs& s) { s.interp = n; };
  };
  return {
      {"Order1", order(1), false},
      {"Order2", order(2), false},
      {"Order3", order(3), false},
      {"Order4", order(4), false},
      {"OutputTable", [](Rig&, ScanuArgs& a, ScansArgs&) { a.id = -kOut; }, false},
      {"Graph", [](Rig&, ScanuArgs& a, ScansArgs&) { a.disp = 1.0; }, false},
      {"BackwardsScan", [](Rig&, ScanuArgs&, ScansArgs& s) { s.freq = -3000.0; }, false},
      {"StepBeyondTheTrajectory", [](Rig&, ScanuArgs&, ScansArgs& s) { s.freq = 1e6; }, false},
      {"NetworkEndsFirst", [](Rig&, ScanuArgs&, ScansArgs&) {}, true},
  };
}

// Nine scenarios by two block sizes give 18 tests, with names such as Order1_ksmps1024.
INSTANTIATE_TEST_SUITE_P(Cases, NoAllocation,
                         ::testing::Combine(::testing::ValuesIn(scenarios()),
                                            ::testing::Values(1, 1024)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_ksmps" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The shape is looked up again during performance, so changing i_init after a successful set-up is
// enough to reach the error path.
TEST(NoAllocationReports, MissingHammerShapeReportsWithoutAllocatingInTheModule) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  Rig rig;
  rig.networkTables(8);
  ScanuArgs a;
  a.rate = 0.0001;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  *p->i_init = 50.0;  // no such table: every hammer application reports
  AllocationGuard guard(rig.h.engine);
  for (int k = 0; k < 8; k++) ASSERT_TRUE(note->perform());
  EXPECT_EQ(guard.allocations(), 0) << "first: " << guard.firstOffender();
  // Confirms that reports were really made; otherwise a count of zero allocations could come from
  // a path that never ran.
  EXPECT_FALSE(rig.h.sink.texts(plovex::ReportKind::LateInitError).empty());
}

// The network is counted in samples: the control period changes nothing.
TEST(BlockSize, NetworkStateDoesNotDependOnKsmps) {
  std::vector<std::vector<double>> states;
  // Each size divides 2048, so the runs take 2048, 64 and 2 periods and end on the same sample.
  for (int ksmps : {1, 32, 1024}) {
    EngineOptions o;
    o.ksmps = ksmps;
    Rig rig(o);
    rig.networkTables(16);
    rig.h.table(kStiff, std::vector<double>(256, 0.05));
    rig.h.table(kVel, std::vector<double>(16, 0.002));
    ScanuArgs a;
    a.rate = 0.0003;
    a.kf = 1.0;
    a.ky = 0.01;
    a.init = -kShape;
    auto note = rig.h.note();
    PSCSNU* p = rig.scanu(*note, a);
    ASSERT_TRUE(note->init());
    for (int n = 0; n < 2048; n += ksmps) {
      // The input is written before each perform call and computed from the absolute sample number
      // n + s, so every run hears the same signal however it is cut into blocks.
      for (int s = 0; s < ksmps; s++) p->a_ext[s] = std::sin(0.01 * (n + s));
      ASSERT_TRUE(note->perform());
    }
    // The snapshot holds 33 values: 16 positions, 16 velocities and the counter idx, which would
    // show a run stopping at another point between updates.
    std::vector<double> st(p->x1, p->x1 + 16);
    st.insert(st.end(), p->v, p->v + 16);
    st.push_back(p->idx);
    states.push_back(st);
  }
  // The comparison is exact, with the run of one-sample periods as the reference: even a rounding
  // difference between block sizes fails.
  EXPECT_EQ(states[0], states[1]);
  EXPECT_EQ(states[0], states[2]);
}

}  // namespace
