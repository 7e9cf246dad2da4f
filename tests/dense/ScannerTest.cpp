// scans: the trajectory block, the range test, the four orders, the time
// interpolation and the phase.

#include "DenseRig.h"

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dense;

// Runs scanners over networks whose mass positions the tests write by hand, and compares the
// samples and the phase that come out. The fixture sets up a network, the test fills x1, x2 and x3
// and makes a trajectory table, then scanner() sets up a second note and play() performs only that
// one, so the network stands still while it is read. Positions have to be written after the
// network's set-up, which fills them itself. PlainScanner serves as a separate reference for
// longer runs. The sample rate is a power of two, so steps such as 0.25 are exact.
constexpr double kSr = 32768.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A network that is set up but never performed, so the test sets its
// states, and a scanner in a note of its own.
class ScanFixture : public ::testing::Test {
 protected:
  // Several tests count on 16 samples per period: at a quarter of a point per sample the phase
  // goes round a four-point trajectory exactly once.
  explicit ScanFixture(int ksmps = 16) : rig(options(ksmps)) {}
  static EngineOptions options(int ksmps) {
    EngineOptions o;
    o.sampleRate = kSr;
    o.ksmps = ksmps;
    return o;
  }

  // A failed set-up is only recorded with EXPECT, because googletest's ASSERT macros cannot be
  // used in a function that returns a value.
  PSCSNU* network(int len = 5) {
    rig.networkTables(len);
    netNote = rig.h.note("network");
    PSCSNU* p = rig.scanu(*netNote);
    EXPECT_TRUE(netNote->init());
    return p;
  }

  // Adds a scanner; returns it when its set-up succeeded, else null.
  PSCSNS* scanner(const ScansArgs& a) {
    scanNote = rig.h.note("scanner");
    PSCSNS* s = rig.scans(*scanNote, a);
    return scanNote->init() ? s : nullptr;
  }

  // Copies the period's output, since the next period writes a_out again. The network's note is
  // not performed, so its idx and positions stay as the test left them.
  std::vector<double> play(PSCSNS* s) {
    EXPECT_TRUE(scanNote->perform());
    const int n = rig.h.engine.handle()->ksmps;
    return std::vector<double>(s->a_out, s->a_out + n);
  }

  // Members are destroyed in reverse order, so both notes go before the rig.
  Rig rig;
  std::unique_ptr<NoteInstance> netNote, scanNote;
};

// A step of 0.25 trajectory points per sample over a trajectory of tlen.
double quarterStep(int tlen) { return 0.25 * kSr / tlen; }

// The optional keeps an omitted argument apart from an explicit 0; both must give order 4.
struct OrderCase {
  std::optional<double> interp;
  int order;
};
void PrintTo(const OrderCase& c, std::ostream* os) { if (c.interp) *os << "interp " << *c.interp; else *os << "interp omitted"; }

class ScanOrder : public ScanFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ScanOrder, TruncatedOrderAndTrajectoryBlockWithGuards) {
  network(5);
  rig.trajectory({3.0, 1.0, 2.0, 0.5, 4.9});
  ScansArgs a;
  a.interp = GetParam().interp;
  PSCSNS* s = scanner(a);
  ASSERT_NE(s, nullptr);
  const int order = GetParam().order;
  EXPECT_EQ(s->oscil_interp, order);
  EXPECT_EQ(s->tlen, 5);
  ASSERT_NE(s->aux_t.auxp, nullptr);
  // Order 4 needs four guard entries besides the five points, one in front and three behind, at
  // four bytes each.
  EXPECT_GE(s->aux_t.size, (5u + 4u) * 4u);
  const int32_t* block = static_cast<const int32_t*>(s->aux_t.auxp);
  // Orders 3 and 4 read the point before the current one, so t starts one entry into the block: (3
  // - 1) / 2 = 1, while (2 - 1) / 2 = 0.
  EXPECT_EQ(s->t, block + (order - 1) / 2);
  EXPECT_EQ(std::vector<int32_t>(s->t, s->t + 5), (std::vector<int32_t>{3, 1, 2, 0, 4}));
  if (order >= 3) {
    EXPECT_EQ(s->t[-1], 4);
  }
  // The guards behind the end repeat the first points, so that reading past the last point needs
  // no wrap. Order 2 has t[5] and t[6], order 4 also t[7].
  for (int i = 0; i <= order / 2; i++) EXPECT_EQ(s->t[5 + i], s->t[i]) << i;
  EXPECT_EQ(s->phs, 0.0);
  EXPECT_EQ(s->fix, 5.0 / kSr);
}

// A value below 1, from 5 up or not a number falls back to order 4; one in between is truncated,
// so 2.9 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Interp, ScanOrder,
    ::testing::Values(OrderCase{std::nullopt, 4}, OrderCase{0.0, 4}, OrderCase{-1.0, 4},
                      OrderCase{5.0, 4}, OrderCase{0.5, 4}, OrderCase{kNaN, 4},
                      OrderCase{2.9, 2}, OrderCase{1.0, 1}, OrderCase{3.0, 3},
                      OrderCase{4.7, 4}));

struct RangeCase {
  const char* name;
  double value;
  int mass;  // -1: rejected
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class TrajectoryRange : public ScanFixture, public ::testing::WithParamInterface<RangeCase> {};

// The bounds apply before truncation: with four masses 3.5 is accepted as mass 3, while -0.5 is
// rejected although it would truncate to 0. Negative zero compares equal to zero and passes.
TEST_P(TrajectoryRange, ValuesMustNameAMass) {
  network(4);
  rig.trajectory({1.0, GetParam().value, 2.0});
  rig.h.sink.clear();
  // Built without scanner(), which returns null on failure, because the rejected record is still
  // inspected below.
  scanNote = rig.h.note("scanner");
  PSCSNS* s = rig.scans(*scanNote, {});
  const bool ok = scanNote->init();
  if (GetParam().mass < 0) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(rig.h.sink.initErrors(),
              (std::vector<std::string>{"vermp: Trajectory table includes values out of range"}));
    EXPECT_EQ(s->aux_t.auxp, nullptr) << "nothing is allocated for a rejected trajectory";
  } else {
    ASSERT_TRUE(ok);
    EXPECT_EQ(s->t[1], GetParam().mass);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, TrajectoryRange,
    ::testing::Values(RangeCase{"LenMinusHalf", 3.5, 3}, RangeCase{"Len", 4.0, -1},
                      RangeCase{"NegativeZero", -0.0, 0}, RangeCase{"MinusHalf", -0.5, -1},
                      RangeCase{"NaN", kNaN, -1}, RangeCase{"Infinity", kInf, -1},
                      RangeCase{"Zero", 0.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanFixture, MissingTrajectoryTable) {
  network(4);
  ScansArgs a;
  a.trj = 50;
  EXPECT_EQ(scanner(a), nullptr);
  EXPECT_EQ(rig.h.sink.initErrors(),
            (std::vector<std::string>{"scans: Could not find the ifntraj table"}));
}

struct SampleCase {
  int order;
  std::vector<std::pair<int, double>> expect;  // sample, output
};
void PrintTo(const SampleCase& c, std::ostream* os) { *os << "order " << c.order; }

class OrderValues : public ScanFixture, public ::testing::WithParamInterface<SampleCase> {};

// Trajectory 0 1 2 3 over positions 1 2 4 8; 0.25 points per sample; amp 2.
TEST_P(OrderValues, MatchHandComputedInterpolation) {
  PSCSNU* net = network(5);
  // Mass 4 is not on the trajectory; its 100 would stand out in the output if a wrong index
  // reached it.
  const double y[] = {1.0, 2.0, 4.0, 8.0, 100.0};
  for (int i = 0; i < 5; i++) net->x1[i] = y[i];
  rig.trajectory({0, 1, 2, 3});
  ScansArgs a;
  a.amp = 2.0;
  // The step works out as 2048 * 4 / 32768 = 0.25.
  a.freq = quarterStep(4);
  a.interp = GetParam().order;
  PSCSNS* s = scanner(a);
  ASSERT_NE(s, nullptr);
  // Order 3 at sample 2 has x = 0.5 and the neighbours 8, 1 and 2: 1 + 0.5 * (0.5 * (2 - 8) + 0.5
  // * (0.5 * (8 + 2) - 1)) = 0.5, which amplitude 2 turns into 1. The 8 is the last point, read
  // through the front guard.
  const std::vector<double> out = play(s);
  for (const auto& [sample, value] : GetParam().expect)
    EXPECT_NEAR(out[static_cast<std::size_t>(sample)], value, 1e-12) << "sample " << sample;
  EXPECT_EQ(s->phs, 0.0) << "16 steps of 0.25 reach exactly 4, which wraps to 0";
}

// Sample 0: x = 0 at the first point (order 3 and 4 read the last point
// before it); sample 2: halfway between points 0 and 1; sample 4: x = 0 at
// point 1; sample 14: halfway from the last point into the first ones.
INSTANTIATE_TEST_SUITE_P(
    Orders, OrderValues,
    ::testing::Values(SampleCase{1, {{0, 2.0}, {2, 2.0}, {4, 4.0}, {14, 16.0}, {15, 16.0}}},
                      SampleCase{2, {{0, 2.0}, {2, 3.0}, {4, 4.0}, {14, 9.0}, {15, 5.5}}},
                      SampleCase{3, {{0, 2.0}, {2, 1.0}, {4, 4.0}, {14, 11.75}}},
                      SampleCase{4, {{0, 2.0}, {2, 1.875}, {4, 4.0}, {14, 9.375}}}));

TEST_F(ScanFixture, OnePointTrajectoryReadsOneMass) {
  PSCSNU* net = network(5);
  for (int i = 0; i < 5; i++) net->x1[i] = 10.0 + i;
  // With a single point every neighbour is that same point, so all orders mix equal values and
  // must return 12 at any x. The tolerance covers the rounding of the thirds and sixths in order
  // 4.
  rig.trajectory({2.0});
  for (int order = 1; order <= 4; order++) {
    SCOPED_TRACE(order);
    ScansArgs a;
    a.freq = quarterStep(1);
    a.interp = order;
    PSCSNS* s = scanner(a);
    ASSERT_NE(s, nullptr);
    for (double v : play(s)) EXPECT_NEAR(v, 12.0, 1e-12);
  }
}

// Relies on the default frequency being 0: the phase stays on point 0, and each sample is 0.5 *
// x1[3] = 2.
TEST_F(ScanFixture, ZeroFrequencyHoldsThePhase) {
  PSCSNU* net = network(5);
  for (int i = 0; i < 5; i++) net->x1[i] = 1.0 + i;
  rig.trajectory({3, 1, 2});
  ScansArgs a;
  a.amp = 0.5;
  PSCSNS* s = scanner(a);
  ASSERT_NE(s, nullptr);
  for (int k = 0; k < 3; k++)
    EXPECT_EQ(play(s), std::vector<double>(16, 2.0));
  EXPECT_EQ(s->phs, 0.0);
}

struct TimeCase {
  int idx;
  double value;  // mass 0 at u = idx / 4
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << "idx " << c.idx; }

class TimeInterp : public ScanFixture, public ::testing::WithParamInterface<TimeCase> {};

// The parabola passes through x3 at u = -1, x1 at 0 and x2 at 1. Because idx does not move, u is
// the same for all 16 samples.
TEST_P(TimeInterp, BetweenTheLastThreeStates) {
  PSCSNU* net = network(3);
  net->x1[0] = 1.0;
  net->x2[0] = 2.0;
  net->x3[0] = 0.5;
  net->rate = 4.0;
  net->idx = GetParam().idx;
  rig.trajectory({0});
  ScansArgs a;
  a.interp = 1.0;
  PSCSNS* s = scanner(a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(play(s), std::vector<double>(16, GetParam().value));
}

// u = 0: x1; u = 1: x2; u = 0.5: 1 + 0.5 * (0.75 + 0.5 * 0.25); u = 2
// extrapolates: 1 + 2 * (0.75 + 2 * 0.25).
INSTANTIATE_TEST_SUITE_P(Fractions, TimeInterp,
                         ::testing::Values(TimeCase{0, 1.0}, TimeCase{4, 2.0},
                                           TimeCase{2, 1.4375}, TimeCase{8, 3.5}));

struct PhaseCase {
  const char* name;
  double inc;        // trajectory points per sample
  double after1;     // phase after one sample, -1: only its range is known
  double after2;
};
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class UnusualStep : public ScanFixture, public ::testing::WithParamInterface<PhaseCase> {
 protected:
  // One sample per period lets the test see the phase after every single step.
  UnusualStep() : ScanFixture(1) {}
};

// Whatever the size or sign of the step, the phase must return to the range from 0 up to but not
// including 4. With -9.5 it goes from 0 to -9.5, which wraps to 2.5, then to -7, which wraps to 1.
// A step that is not finite leaves it at 0.
TEST_P(UnusualStep, PhaseStaysInsideTheTrajectory) {
  PSCSNU* net = network(5);
  for (int i = 0; i < 5; i++) net->x1[i] = 1.0 + i;
  rig.trajectory({0, 1, 2, 3});
  ScansArgs a;
  // Inverts the scanner's conversion from frequency to step: an inc of -0.25 needs a frequency of
  // -2048.
  a.freq = GetParam().inc * kSr / 4.0;
  a.interp = 4.0;
  PSCSNS* s = scanner(a);
  ASSERT_NE(s, nullptr);
  for (int k = 0; k < 40; k++) {
    const std::vector<double> out = play(s);
    EXPECT_TRUE(std::isfinite(out[0]));
    EXPECT_GE(s->phs, 0.0);
    EXPECT_LT(s->phs, 4.0);
    if (k == 0 && GetParam().after1 >= 0) {
      EXPECT_EQ(s->phs, GetParam().after1);
    }
    if (k == 1 && GetParam().after2 >= 0) {
      EXPECT_EQ(s->phs, GetParam().after2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UnusualStep,
    ::testing::Values(PhaseCase{"Backwards", -0.25, 3.75, 3.5},
                      PhaseCase{"MoreThanTheTrajectory", 4.25, 0.25, 0.5},
                      PhaseCase{"ExactlyTheTrajectory", 4.0, 0.0, 0.0},
                      PhaseCase{"BackwardsByMore", -9.5, 2.5, 1.0},
                      PhaseCase{"NotANumber", kNaN, 0.0, 0.0},
                      PhaseCase{"Infinite", kInf, 0.0, 0.0},
                      PhaseCase{"MinusInfinite", -kInf, 0.0, 0.0},
                      PhaseCase{"Huge", 1e300, -1, -1},
                      PhaseCase{"JustBelowTheTrajectory", 3.75, 3.75, 3.5}),
    [](const auto& info) { return std::string(info.param.name); });

// The first period runs at frequency 0, so the second still starts on point 0. The new values go
// in through the argument pointers without another set-up; sample 4 reaches point 1 and gives -3 *
// 2 = -6.
TEST_F(ScanFixture, AmplitudeAndFrequencyReadEveryPeriod) {
  PSCSNU* net = network(5);
  for (int i = 0; i < 5; i++) net->x1[i] = 1.0 + i;
  rig.trajectory({0, 1, 2, 3});
  ScansArgs a;
  a.interp = 1.0;
  PSCSNS* s = scanner(a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(play(s), std::vector<double>(16, 1.0));
  *s->k_amp = -3.0;
  *s->k_freq = quarterStep(4);
  const std::vector<double> out = play(s);
  EXPECT_EQ(out[0], -3.0);
  EXPECT_EQ(out[4], -6.0);
  EXPECT_EQ(out[15], -12.0);
}

}  // namespace

namespace {

// The scanner as the description tells it: one sample at a time, the
// trajectory wrapped by hand.
struct PlainScanner {
  std::vector<int> t;
  int order;
  double phs = 0.0;

  // The second remainder is needed because % keeps the sign of its left operand: point -1 of 9
  // gives -1 first, then 8.
  double at(const PSCSNU* n, int point, double u) const {
    const int size = static_cast<int>(t.size());
    const int k = t[static_cast<std::size_t>(((point % size) + size) % size)];
    return n->x1[k] + u * (0.5 * (n->x2[k] - n->x3[k]) + u * (0.5 * (n->x2[k] + n->x3[k]) - n->x1[k]));
  }

  // Computes the sample at the current phase and advances afterwards. Results are compared bit for
  // bit, so regrouping a formula here can change its rounding and fail the test.
  double sample(const PSCSNU* n, double u, double amp, double inc) {
    const int ph = static_cast<int>(phs);
    const double x = phs - ph;
    double out = 0.0;
    if (order == 1) {
      out = amp * at(n, ph, u);
    } else if (order == 2) {
      const double y1 = at(n, ph, u), y2 = at(n, ph + 1, u);
      out = amp * (y1 + x * (y2 - y1));
    } else if (order == 3) {
      const double y1 = at(n, ph - 1, u), y2 = at(n, ph, u), y3 = at(n, ph + 1, u);
      out = amp * (y2 + x * (0.5 * (y3 - y1) + x * (0.5 * (y1 + y3) - y2)));
    } else {
      const double y1 = at(n, ph - 1, u), y2 = at(n, ph, u), y3 = at(n, ph + 1, u),
                   y4 = at(n, ph + 2, u);
      // Cubic through four points at x = -1, 0, 1 and 2. At x = 1 the three coefficients add up to
      // y3 - y2, so the curve meets the next point.
      const double c1 = y3 - 0.5 * y2 + (-1.0 / 3.0) * y1 + (-1.0 / 6.0) * y4;
      const double c2 = 0.5 * (y1 + y3) - y2;
      const double c3 = (-1.0 / 6.0) * y1 + 0.5 * y2 - 0.5 * y3 + (1.0 / 6.0) * y4;
      out = amp * (y2 + x * (c1 + x * (c2 + x * c3)));
    }
    phs = phs + inc;
    // One subtraction is enough because the step used below is about 0.34 of nine points. Negative
    // steps, or steps longer than the trajectory, are outside what this reference handles.
    if (phs >= static_cast<double>(t.size())) phs = phs - static_cast<double>(t.size());
    return out;
  }
};

class PlainScan : public ScanFixture, public ::testing::WithParamInterface<int> {};

TEST_P(PlainScan, EveryOrderMatchesToTheLastBit) {
  PSCSNU* net = network(7);
  for (int i = 0; i < 7; i++) {
    net->x1[i] = std::sin(1.3 * i + 0.2);
    net->x2[i] = std::cos(0.7 * i) / 3.0;
    net->x3[i] = 0.1 * i - 0.35;
  }
  net->rate = 7.0;
  // Nine points over seven masses, with mass 2 twice in a row and mass 0 at both ends, so repeats
  // occur inside the trajectory and across its wrap.
  const std::vector<int> traj{4, 0, 6, 2, 2, 5, 1, 3, 0};
  rig.trajectory(std::vector<double>(traj.begin(), traj.end()));
  ScansArgs a;
  a.amp = 0.7;
  a.freq = 1234.5;
  a.interp = GetParam();
  PSCSNS* s = scanner(a);
  ASSERT_NE(s, nullptr);
  PlainScanner ref{traj, GetParam()};
  const double inc = a.freq * (static_cast<double>(traj.size()) / kSr);
  for (int period = 0; period < 12; period++) {
    net->idx = period % 7;
    const double u = static_cast<double>(net->idx) / net->rate;
    const std::vector<double> out = play(s);
    for (std::size_t i = 0; i < out.size(); i++)
      ASSERT_EQ(out[i], ref.sample(net, u, a.amp, inc)) << "period " << period << " sample " << i;
    // Checked every period, so a phase that drifts is caught early; the 192 samples go round the
    // trajectory about seven times.
    ASSERT_EQ(s->phs, ref.phs);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, PlainScan, ::testing::Values(1, 2, 3, 4));

}  // namespace

namespace {

using namespace dense;

// A rate of 0 (an update on every sample) or one that is not a number would
// make the update fraction infinite or not a number; the scanner then reads
// the newest positions instead of writing non-finite samples.
class DegenerateRate : public ScanFixture, public ::testing::WithParamInterface<double> {};

TEST_P(DegenerateRate, ScannerReadsTheNewestPositions) {
  PSCSNU* net = network(5);
  net->rate = GetParam();
  for (int i = 0; i < 5; i++) {
    net->x1[i] = 1.0 + i;
    // x2 and x3 lie far from x1, so even a small non-zero fraction would visibly move the result
    // away from 4.
    net->x2[i] = 100.0;
    net->x3[i] = -100.0;
  }
  // A non-zero idx makes the plain quotient infinite for a rate of 0, with the sign of that zero.
  net->idx = 3;
  rig.trajectory({3, 1, 2});
  ScansArgs a;
  a.interp = 1;
  PSCSNS* s = scanner(a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(play(s), std::vector<double>(16, 4.0));
}

// The names go by index because 0.0 and -0.0 compare equal and NaN equals nothing.
INSTANTIATE_TEST_SUITE_P(Rates, DegenerateRate,
                         ::testing::Values(0.0, -0.0, kNaN),
                         [](const auto& info) { return info.index == 0 ? std::string("zero")
                                                       : info.index == 1 ? std::string("minus_zero")
                                                                         : std::string("nan"); });

}  // namespace
