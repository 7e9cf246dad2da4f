// xscans: the shared trajectory scanner reading an xscanu network.

#include "XNet.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace xtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A power of two, so 1 / kEsr and small multiples of it are exact in binary. The tests can then
// compare phase steps and phases with EXPECT_EQ.
constexpr double kEsr = 1024.0;
constexpr int kLen = 8;

// A registered network (id 1) in one note and scanners in another, so the
// test sets the network's state and runs only the scanners.
struct ScanRig {
  explicit ScanRig(int ksmps = 64) : h(plovex::EngineOptions{.sampleRate = kEsr, .ksmps = ksmps}) {
    standardTables(h, kLen);
    netNote = h.note();
    XNetArgs args;
    args.id = 1;
    net = addXscanu(h, *netNote, args);
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed set-up throws.
    if (!netNote->init()) throw std::runtime_error("network set-up failed");
    readers = h.note();
    // Drops what the network's set-up printed, so that a test finds only the messages of its own
    // readers.
    h.sink.clear();
  }
  // Positions that differ in every vector and mass; u = idx / rate.
  void state(int idx, double rate) {
    for (int k = 0; k < kLen; k++) {
      net->x1[k] = 0.125 * k * k - 1.0;
      net->x2[k] = std::sin(1.3 * k);
      net->x3[k] = std::cos(0.9 * k) * 0.5;
    }
    // Nothing performs netNote in this rig, so these values and the vectors above stay put across
    // reader blocks. Call this after the network's set-up and before the readers perform.
    net->idx = idx;
    net->rate = rate;
  }
  // Declared before the notes made from it: members are destroyed in reverse order, so the notes
  // go first and the harness last.
  ModuleHarness h;
  std::unique_ptr<NoteInstance> netNote, readers;
  PSCSNUX* net = nullptr;
};

// The scanner's output written out plainly.
std::vector<double> expectedScan(const PSCSNUX* net, const std::vector<int>& t, int order, double amp, double freq,
                                 int samples) {
  const int tlen = static_cast<int>(t.size());
  const double u = static_cast<double>(net->idx) / net->rate;
  auto P = [&](int point) {
    // C++ keeps the sign of the dividend in %, hence the second modulo: with tlen 5, point -1
    // gives -1 + 5 = 4, the last point, and point 5 gives 0.
    const int k = t[((point % tlen) + tlen) % tlen];
    // A parabola in u through three positions of one mass: u = 0 gives x1, u = 1 gives x2 and u =
    // -1 would give x3.
    return net->x1[k] + u * (0.5 * (net->x2[k] - net->x3[k]) + u * (0.5 * (net->x2[k] + net->x3[k]) - net->x1[k]));
  };
  // The grouping matters for exact comparison: tlen / kEsr is formed first, as in the scanner's
  // fix field, and only then multiplied by freq.
  const double inc = freq * (tlen * (1.0 / kEsr));
  double phs = 0;
  std::vector<double> out;
  for (int s = 0; s < samples; s++) {
    // The cast truncates toward zero, which equals rounding down here because phs stays at or
    // above 0 for the frequencies this function is given.
    const int ph = static_cast<int>(phs);
    const double x = phs - ph;
    double y;
    if (order == 1) {
      y = P(ph);
    } else if (order == 2) {
      const double y1 = P(ph), y2 = P(ph + 1);
      y = y1 + x * (y2 - y1);
    } else if (order == 3) {
      const double y1 = P(ph - 1), y2 = P(ph), y3 = P(ph + 1);
      // The parabola through the points at x = -1, 0 and 1: x = 0 gives y2 and x = 1 gives y3, so
      // it joins up with the next segment.
      y = y2 + x * (0.5 * (y3 - y1) + x * (0.5 * (y1 + y3) - y2));
    } else {
      const double y1 = P(ph - 1), y2 = P(ph), y3 = P(ph + 1), y4 = P(ph + 2);
      // The coefficients of the cubic through the points at x = -1, 0, 1 and 2. At x = 1 the y1
      // and y4 terms cancel and the sum is y3.
      const double c1 = y3 - 0.5 * y2 + (-1.0 / 3.0) * y1 + (-1.0 / 6.0) * y4;
      const double c2 = 0.5 * (y1 + y3) - y2;
      const double c3 = (-1.0 / 6.0) * y1 + 0.5 * y2 - 0.5 * y3 + (1.0 / 6.0) * y4;
      y = y2 + x * (c1 + x * (c2 + x * c3));
    }
    out.push_back(amp * y);
    phs += inc;
    // One subtraction is enough while freq is below kEsr, because inc is then smaller than tlen.
    // Higher frequencies would need a full modulo.
    if (phs >= tlen) phs -= tlen;
  }
  return out;
}

struct OrderCase {
  A interp;
  int order;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  if (const double* v = std::get_if<double>(&c.interp))
    *os << "interp " << *v << " gives order " << c.order;
  else
    *os << "interp omitted gives order " << c.order;
}

class ScanOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ScanOrder, MatchesThePlainInterpolation) {
  const OrderCase& c = GetParam();
  ScanRig rig;
  // The entries are truncated to mass numbers, so 2.5 and 7.9 select masses 2 and 7, as the
  // expected list below has them.
  rig.h.table(kTraj, {0, 2.5, 7.9, 3, 6});
  // The step is 61.44 x 5 / 1024 = 0.3 points, so 64 samples go round the five points 3.84 times
  // and cover many fractions and several wraps.
  PSCSNSX* s = addXscans(rig.h, *rig.readers, 0.75, 61.44, kTraj, 1, c.interp);
  ASSERT_TRUE(rig.readers->init());
  EXPECT_EQ(s->oscil_interp, c.order);
  EXPECT_EQ(s->tlen, 5);
  EXPECT_EQ(s->p, rig.net);
  rig.state(3, 5.0);  // u = 3 / 5 = 0.6, where 3 x (1 / 5) would be 0.6000000000000001
  ASSERT_TRUE(rig.readers->perform());
  const auto expected = expectedScan(rig.net, {0, 2, 7, 3, 6}, c.order, 0.75, 61.44, 64);
  for (int i = 0; i < 64; i++) EXPECT_EQ(s->a_out[i], expected[i]) << "sample " << i;
}

// The value is truncated first, and what is then not 1, 2 or 3 gives order 4: 2.9 becomes 2, while
// 0.5 becomes 0 and so 4.
INSTANTIATE_TEST_SUITE_P(Cases, ScanOrder,
                         ::testing::Values(OrderCase{Omit{}, 4}, OrderCase{0.0, 4}, OrderCase{-1.0, 4},
                                           OrderCase{5.0, 4}, OrderCase{0.5, 4}, OrderCase{4.0, 4},
                                           OrderCase{3.0, 3}, OrderCase{2.9, 2}, OrderCase{2.0, 2},
                                           OrderCase{1.0, 1}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ScanTrajectory, GuardsCloseTheLoop) {
  for (int order = 1; order <= 4; order++) {
    ScanRig rig;
    rig.h.table(kTraj, {4, 5, 6});
    PSCSNSX* s = addXscans(rig.h, *rig.readers, 1, 1, kTraj, 1, double(order));
    ASSERT_TRUE(rig.readers->init());
    const int32_t* block = static_cast<const int32_t*>(s->aux_t.auxp);
    // Orders 3 and 4 read the point before the current one, so t starts one entry into the block
    // for them; (order - 1) / 2 is 0, 0, 1, 1 for orders 1 to 4.
    EXPECT_EQ(s->t, block + (order - 1) / 2);
    if (order >= 3) {
      EXPECT_EQ(s->t[-1], 6);
    }
    // Copies of the first points follow the last one, so interpolation near the end needs no
    // modulo. Order 4 at point 2 reads up to t[4]; the loop checks one entry beyond that, t[5],
    // against t[2].
    for (int i = 0; i <= order / 2; i++) EXPECT_EQ(s->t[3 + i], s->t[i]) << order;
    EXPECT_EQ(s->phs, 0.0);
    EXPECT_EQ(s->fix, 3.0 / kEsr);
  }
}

struct RangeCase {
  double value;
  bool accepted;
  int mass;
};

TEST(ScanTrajectory, ValuesMustLieInTheNetwork) {
  // The range is tested on the value before truncation: 7.5 passes and becomes mass 7, but -0.5 is
  // refused although it would truncate to 0. Negative zero compares equal to 0 and passes.
  for (const RangeCase& c : {RangeCase{kLen - 0.5, true, kLen - 1}, RangeCase{-0.0, true, 0},
                             RangeCase{kLen, false, 0}, RangeCase{-0.5, false, 0}, RangeCase{kNaN, false, 0},
                             RangeCase{std::numeric_limits<double>::infinity(), false, 0}}) {
    ScanRig rig;
    rig.h.table(kTraj, {1, c.value, 2});
    PSCSNSX* s = addXscans(rig.h, *rig.readers, 1, 1, kTraj, 1);
    EXPECT_EQ(rig.readers->init(), c.accepted) << c.value;
    if (c.accepted) {
      EXPECT_EQ(s->t[1], c.mass);
    } else {
      EXPECT_EQ(rig.h.sink.initErrors(),
                std::vector<std::string>{"scsn: Trajectory table includes values out of range"});
      // The range check comes before the allocation, so a refused table leaves no trajectory block
      // behind.
      EXPECT_EQ(s->aux_t.auxp, nullptr);
    }
  }
}

TEST(ScanTrajectory, MissingTable) {
  ScanRig rig;
  PSCSNSX* s = addXscans(rig.h, *rig.readers, 1, 1, 77, 1);
  EXPECT_FALSE(rig.readers->init());
  EXPECT_EQ(rig.h.sink.initErrors(), std::vector<std::string>{"scans: Could not find the ifntraj table"});
  EXPECT_EQ(s->p, rig.net);  // found before the table was looked for
}

TEST(ScanPlayback, FrequencyZeroAndOnePointTrajectories) {
  struct Case {
    std::vector<double> traj;
    double freq;
  };
  // Both cases stay on the first point: a zero step keeps the phase at 0, and in a loop of one
  // point the neighbours used for interpolation are that same point.
  for (const Case& c : {Case{{3, 5, 1}, 0.0}, Case{{5}, 100.0}}) {
    for (int order = 1; order <= 4; order++) {
      ScanRig rig;
      rig.h.table(kTraj, c.traj);
      PSCSNSX* s = addXscans(rig.h, *rig.readers, 2, c.freq, kTraj, 1, double(order));
      ASSERT_TRUE(rig.readers->init());
      rig.state(0, 4.0);  // u = 0: each point is its x1
      ASSERT_TRUE(rig.readers->perform());
      const int mass = static_cast<int>(c.traj[0]);
      for (int i = 0; i < 64; i++) EXPECT_EQ(s->a_out[i], 2 * rig.net->x1[mass]) << order << " " << i;
    }
  }
}

TEST(ScanPlayback, PhaseReachingTheEndExactlyWrapsToZero) {
  ScanRig rig;
  rig.h.table(kTraj, {1, 3, 5, 7});
  // fix = 4 / 1024 and freq 256: a step of exactly one point per sample.
  PSCSNSX* s = addXscans(rig.h, *rig.readers, 1, 256, kTraj, 1, 1.0);
  ASSERT_TRUE(rig.readers->init());
  rig.state(0, 4.0);
  ASSERT_TRUE(rig.readers->perform());
  // The outputs alone would not show a wrap made one sample late, because the guard entry after
  // the last point repeats the first. The phase would then end at 4 and not at 0.
  EXPECT_EQ(s->phs, 0.0);  // 64 steps of 1 over 4 points
  for (int i = 0; i < 64; i++) EXPECT_EQ(s->a_out[i], rig.net->x1[1 + 2 * (i % 4)]) << i;
}

TEST(ScanPlayback, UpdateFractionOneReadsX2) {
  ScanRig rig;
  rig.h.table(kTraj, {2});
  PSCSNSX* s = addXscans(rig.h, *rig.readers, 1, 10, kTraj, 1, 1.0);
  ASSERT_TRUE(rig.readers->init());
  rig.state(4, 4.0);
  ASSERT_TRUE(rig.readers->perform());
  // At u = 1 the parabola adds x2 - x1 to x1, which may differ from x2 by rounding, so this
  // comparison allows a few units in the last place.
  for (int i = 0; i < 64; i++) EXPECT_DOUBLE_EQ(s->a_out[i], rig.net->x2[2]);
}

TEST(ScanPlayback, OddFrequenciesNeverLeaveTheTrajectory) {
  // A backward step, a step of nearly five million points, two that are not finite, and one of a
  // whole loop: at 1024 Hz the step is 5 points.
  for (double freq : {-300.0, 1e9, kNaN, std::numeric_limits<double>::infinity(), 1024.0 / 5 * 5}) {
    ScanRig rig;
    rig.h.table(kTraj, {0, 1, 2, 3, 4});
    PSCSNSX* s = addXscans(rig.h, *rig.readers, 1, freq, kTraj, 1);
    ASSERT_TRUE(rig.readers->init());
    rig.state(1, 4.0);
    // Several calls are needed because the phase is carried from one block to the next, so a bad
    // value left by the first would show up in the second.
    for (int call = 0; call < 3; call++) {
      ASSERT_TRUE(rig.readers->perform());
      EXPECT_GE(s->phs, 0.0) << freq;
      EXPECT_LT(s->phs, 5.0) << freq;
      for (int i = 0; i < 64; i++) EXPECT_TRUE(std::isfinite(s->a_out[i])) << freq;
    }
  }
}

// ---- Look-up ----

TEST(ScanLookup, FailureIsAnInitErrorAndAllocatesNoTrajectory) {
  struct Case {
    bool anyNetwork;
    double id;
    const char* error;
  };
  for (const Case& c : {Case{false, 1, "xscans: No scan synthesis net specified"},
                        Case{true, 2, "Eek ... scan synthesis id was not found"},
                        Case{true, -1, "Eek ... scan synthesis id was not found"}}) {
    ModuleHarness h;
    standardTables(h, kLen);
    h.table(kTraj, {0, 1});
    // Declared outside the if so that the note, and the network in it, still exists when the
    // reader looks the id up.
    std::unique_ptr<NoteInstance> netNote;
    if (c.anyNetwork) {
      netNote = h.note();
      addXscanu(h, *netNote, XNetArgs{});
      ASSERT_TRUE(netNote->init());
    }
    h.sink.clear();
    auto reader = h.note();
    PSCSNSX* s = addXscans(h, *reader, 1, 1, kTraj, c.id);
    // The set-up function itself returns the look-up's status: whatever
    // InitError gave, here a status the engine never uses.
    const OENTRY* row = h.engine.findOpcode("xscans");
    {
      InitErrorReturns substitute(h.engine.handle(), 7);
      // The set-up function is called directly, without the note's init(), because that gives only
      // success or failure and the exact status is wanted here.
      EXPECT_EQ(row->iopadr(h.engine.handle(), s), 7);
    }
    EXPECT_EQ(h.sink.initErrors(), std::vector<std::string>{c.error});
    EXPECT_EQ(s->aux_t.auxp, nullptr);
    EXPECT_EQ(s->t, nullptr);
    EXPECT_EQ(s->p, nullptr);
  }
}

// Dense-family tables for a scanu of len masses: the same numbers serve
// (the connectivity table has len * len values, as a stiffness table must).
PSCSNU* addScanu(ModuleHarness& h, NoteInstance& note, double id) {
  return h.add<PSCSNU>(note, "scanu",
                       {double(kInit), 0.01, double(kVel), double(kMass), double(kConn), double(kCentre),
                        double(kDamp), 1.0, 0.1, 0.01, 0.01, 0.25, 0.75, 0.5, 0.0, note.audio(), 0.0, id});
}

TEST(ScanLookup, FamiliesHaveSeparateRegistries) {
  ModuleHarness h;
  standardTables(h, kLen);
  h.table(kTraj, {0, 1});
  auto nets = h.note();
  addScanu(h, *nets, 3);
  // Id 7 exists in both families and id 3 only in the dense one, so the reader must find the
  // extended network for 7 and nothing for 3.
  PSCSNU* dense7 = addScanu(h, *nets, 7);
  XNetArgs args;
  args.id = 7;
  PSCSNUX* ext7 = addXscanu(h, *nets, args);
  ASSERT_TRUE(nets->init());

  auto found = h.note();
  PSCSNSX* s = addXscans(h, *found, 1, 1, kTraj, 7);
  ASSERT_TRUE(found->init());
  EXPECT_EQ(s->p, ext7);
  EXPECT_NE(static_cast<void*>(s->p), static_cast<void*>(dense7));

  h.sink.clear();
  auto denseOnly = h.note();
  addXscans(h, *denseOnly, 1, 1, kTraj, 3);
  EXPECT_FALSE(denseOnly->init());
  // The message is the one for an unknown id, not the one for no network at all, because the
  // extended registry does hold id 7.
  EXPECT_EQ(h.sink.initErrors(), std::vector<std::string>{"Eek ... scan synthesis id was not found"});
}

TEST(ScanLookup, LaterNetworkTakesTheIdOver) {
  ModuleHarness h;
  standardTables(h, kLen);
  h.table(kTraj, {0, 1});
  auto nets = h.note();
  XNetArgs args;
  args.id = 4;
  addXscanu(h, *nets, args);
  PSCSNUX* second = addXscanu(h, *nets, args);
  ASSERT_TRUE(nets->init());
  auto reader = h.note();
  // The id is truncated like the network's own, so 4.8 looks up 4.
  PSCSNSX* s = addXscans(h, *reader, 1, 1, kTraj, 4.8);
  ASSERT_TRUE(reader->init());
  EXPECT_EQ(s->p, second);
}

}  // namespace
}  // namespace xtest
