// xscanu update: spring forces, update grid, counters, output table, and a
// plain reference loop compared bit for bit.

#include "XNet.h"

#include <cmath>
#include <limits>

namespace xtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEsr = 1024.0;  // rates in samples are exact: i_rate = samples / 1024

plovex::EngineOptions opts(int ksmps) { return plovex::EngineOptions{.sampleRate = kEsr, .ksmps = ksmps}; }

// A network of len masses whose matrix comes from the given file text.
struct FileNet : NetRig {
  FileNet(int len, const std::string& matrix, int ksmps, XNetArgs args = {})
      : NetRig(len, args, opts(ksmps), &matrix) {}
};

struct ForceCase {
  const char* name;
  std::string matrix;
  double a1;        // the spring force on mass 1, written out
  bool allStill;    // no mass moves at all
};

void PrintTo(const ForceCase& c, std::ostream* os) { *os << c.name; }

class SpringForce : public ::testing::TestWithParam<ForceCase> {};

constexpr double kX[4] = {1, 2, 4, 8};
constexpr double kF = 0.375;

// With the history flat, no velocity, no external force, no hammer and no
// centring, one update gives mass 1 exactly its spring force over its mass.
TEST_P(SpringForce, OnMassOne) {
  const ForceCase& c = GetParam();
  XNetArgs args;
  args.rate = 1.0 / kEsr;  // one update on sample 1
  args.kf = kF;
  args.kc = 0.0;
  FileNet net(4, c.matrix, 2, args);
  ASSERT_TRUE(net.init());
  PSCSNUX* p = net.p;
  for (int i = 0; i < 4; i++) {
    p->x0[i] = p->x1[i] = p->x2[i] = kX[i];
    p->v[i] = 0.0;
  }
  ASSERT_TRUE(net.note->perform());
  EXPECT_EQ(p->v[1], c.a1 / p->m[1]);
  EXPECT_EQ(p->x1[1], kX[1] + p->v[1]);
  if (c.allStill) {
    EXPECT_EQ(vec(p->v, 4), std::vector<double>(4, 0.0));
    EXPECT_EQ(vec(p->x1, 4), std::vector<double>(kX, kX + 4));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpringForce,
    ::testing::Values(ForceCase{"ring", "<MATRIX>\n0 1\n0 3\n1 0\n1 2\n2 1\n2 3\n3 0\n3 2\n",
                                (kX[0] - kX[1]) * kF + (kX[2] - kX[1]) * kF, false},
                      ForceCase{"diagonal_adds_zero", "<MATRIX>\n0 0\n1 1\n2 2\n3 3\n", 0.0, true},
                      ForceCase{"one_way", "<MATRIX>\n1 3\n", (kX[3] - kX[1]) * kF, false},
                      ForceCase{"no_bits", "<MATRIX>\n", 0.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Update grid ----

struct GridCase {
  double rate;  // in samples
  int firstSamples;
  std::vector<int> updates;  // samples (from set-up) with an update, below firstSamples
};

class UpdateGrid : public ::testing::TestWithParam<GridCase> {};

std::vector<int> every(int from, int step, int below) {
  std::vector<int> out;
  for (int s = from; s < below; s += step) out.push_back(s);
  return out;
}

TEST_P(UpdateGrid, FallsOnTheSameSamplesWhateverKsmps) {
  const GridCase& c = GetParam();
  for (int ksmps : {1, 3, 32}) {
    XNetArgs args;
    args.rate = c.rate / kEsr;
    args.disp = 1;  // one graph frame per update
    NetRig rig(4, args, opts(ksmps));
    ASSERT_TRUE(rig.init());
    if (!std::isnan(c.rate)) {
      ASSERT_EQ(rig.p->rate, c.rate);
    }
    const auto& frames = rig.h.engine.graphs().at(0)->frames;
    for (int done = 0; done + ksmps <= c.firstSamples; done += ksmps) {
      ASSERT_TRUE(rig.note->perform());
      size_t expected = 0;
      for (int s : c.updates) expected += s < done + ksmps ? 1 : 0;
      ASSERT_EQ(frames.size(), expected) << "rate " << c.rate << " ksmps " << ksmps << " after " << done + ksmps;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateGrid,
                         ::testing::Values(GridCase{4.0, 96, every(4, 4, 96)}, GridCase{4.5, 96, every(5, 5, 96)},
                                           GridCase{1.0, 96, every(1, 1, 96)}, GridCase{0.5, 96, every(1, 1, 96)},
                                           GridCase{0.0, 96, every(0, 1, 96)}, GridCase{-2.0, 96, every(0, 1, 96)},
                                           GridCase{kNaN, 96, every(0, 1, 96)}));

// ---- Counters ----

TEST(UpdateCounters, RecordHoldsIdxAndExtiAfterEachCall) {
  XNetArgs args;
  args.rate = 10.0 / kEsr;
  NetRig rig(5, args, opts(32));
  ASSERT_TRUE(rig.init());
  int idx = 0, exti = 0;
  for (int call = 0; call < 4; call++) {
    ASSERT_TRUE(rig.note->perform());
    for (int s = 0; s < 32; s++) {
      exti = (exti + 1) % 5;
      if (idx >= 10) idx = 0;
      idx++;
    }
    EXPECT_EQ(rig.p->idx, idx) << call;
    EXPECT_EQ(rig.p->exti, exti) << call;
  }
}

TEST(UpdateCounters, NotInitialisedReportsAndLeavesThemAlone) {
  XNetArgs args;
  args.mass = 40;  // set-up fails at once: the network never reaches the globals
  NetRig rig(4, args, opts(8));
  ASSERT_FALSE(rig.init());
  ModuleHarness& h = rig.h;
  PSCSNUX* p = rig.p;
  ASSERT_EQ(p->pp, nullptr);
  p->idx = 7;
  p->exti = 3;
  const OENTRY* row = h.engine.findOpcode("xscanu");
  ASSERT_NE(row, nullptr);
  h.sink.clear();
  EXPECT_NE(row->aopadr(h.engine.handle(), p), 0);
  EXPECT_EQ(h.sink.texts(plovex::ReportKind::PerfError), std::vector<std::string>{"xscanu: not initialised"});
  EXPECT_EQ(p->idx, 7);
  EXPECT_EQ(p->exti, 3);
}

// ---- Against a plain reference ----

// A matrix whose rows straddle word boundaries: neighbours, a far pull,
// some diagonal bits.
std::string scattered(int len) {
  std::string text = "<MATRIX>\n";
  for (int i = 0; i < len; i++) {
    text += std::to_string(i) + " " + std::to_string((i + 1) % len) + "\n";
    text += std::to_string(i) + " " + std::to_string((i * 7 + 3) % len) + "\n";
    text += std::to_string(i) + " " + std::to_string(len - 1 - i) + "\n";
    if (i % 3 == 0) text += std::to_string(i) + " " + std::to_string(i) + "\n";
  }
  return text;
}

struct RefCase {
  const char* name;
  int len;
  std::string matrix;  // empty: the table path, every pair joined
};

void PrintTo(const RefCase& c, std::ostream* os) { *os << c.name; }

class UpdateReference : public ::testing::TestWithParam<RefCase> {};

TEST_P(UpdateReference, MatchesAPlainLoopBitForBit) {
  const RefCase& c = GetParam();
  XNetArgs args;
  args.init = -kShape;  // struck: x1, x2, x3 all carry the shape
  args.il = 0.2;
  args.ir = 0.7;
  args.rate = 3.0 / kEsr;
  args.km = 1.5;
  args.kf = 0.05;
  args.kc = 0.02;
  args.kd = -0.03;
  args.kx = 0.3;
  args.ky = 0.01;
  NetRig net(c.len, args, opts(7), c.matrix.empty() ? nullptr : &c.matrix);
  ASSERT_TRUE(net.init());
  PSCSNUX* p = net.p;
  const int n = c.len;
  const FUNC* shape = net.h.engine.findTable(kShape);
  RefNet ref = RefNet::from(p, vec(shape->ftable, shape->flen));
  const RefNet::Controls k{args.km, args.kf, args.kc, args.kd, args.kx, args.ky};

  int sample = 0;
  for (int call = 0; call < 6; call++) {
    std::vector<double> input(7);
    for (double& s : input) s = 0.25 * std::sin(0.37 * sample++) + 0.01;
    std::copy(input.begin(), input.end(), p->a_ext);
    ASSERT_TRUE(net.note->perform());
    ref.run(input, k);
    EXPECT_EQ(vec(p->x0, n), ref.x0) << call;
    EXPECT_EQ(vec(p->x1, n), ref.x1) << call;
    EXPECT_EQ(vec(p->x2, n), ref.x2) << call;
    EXPECT_EQ(vec(p->x3, n), ref.x3) << call;
    EXPECT_EQ(vec(p->v, n), ref.v) << call;
    EXPECT_EQ(vec(p->ext, n), ref.ext) << call;
    EXPECT_EQ(p->exti, ref.exti);
    EXPECT_EQ(p->idx, ref.idx);
  }
  // Every force took part: the state moved away from where it began.
  for (int i = 0; i < n; i++) EXPECT_NE(p->v[i], 0.0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateReference,
    ::testing::Values(RefCase{"five_masses", 5, "<MATRIX>\n0 1\n1 0\n1 2\n2 1\n2 3\n3 4\n4 0\n0 4\n2 2\n"},
                      RefCase{"rows_across_words", 37, scattered(37)}, RefCase{"fully_joined", 6, ""},
                      RefCase{"fully_joined_across_words", 35, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateHammer, ReachesX0AndVOnlyThroughTheForces) {
  XNetArgs args;
  args.rate = 1.0 / kEsr;
  args.kf = 0.0;
  args.kc = 0.0;
  args.kd = 0.0;
  args.ky = 1.0;
  args.kx = 0.5;
  NetRig rig(8, args, opts(2));
  ASSERT_TRUE(rig.init());
  PSCSNUX* p = rig.p;
  const auto v0 = vec(p->v, 8);
  const auto x0 = vec(p->x0, 8);
  const auto x1 = vec(p->x1, 8);
  ASSERT_TRUE(rig.note->perform());  // one update: 8 hammer applications
  EXPECT_EQ(vec(p->v, 8), v0);
  for (int i = 0; i < 8; i++) EXPECT_EQ(p->x0[i], x0[i] + v0[i]);
  EXPECT_EQ(vec(p->x1, 8), vec(p->x0, 8));
  // x2 (the old x1) carries 8 strikes of the hammer's shape, table
  // |i_init|: 8 values centred on mass 4, so element k lands on mass k.
  const double* shape = rig.h.engine.findTable(kInit)->ftable;
  for (int i = 0; i < 8; i++) {
    double expected = x1[i];
    for (int n = 0; n < 8; n++) expected = expected + shape[i];
    EXPECT_EQ(p->x2[i], expected) << i;
  }
}

TEST(UpdateHammer, MissingShapeTableIsReportedAndTheUpdateGoesOn) {
  XNetArgs args;
  args.rate = 1.0 / kEsr;
  NetRig rig(4, args, opts(2));
  ASSERT_TRUE(rig.init());
  PSCSNUX* p = rig.p;
  *p->i_init = 44;  // no such table while performing
  const auto before = vec(p->x1, 4);
  EXPECT_TRUE(rig.note->perform());
  rig.h.engine.flushReports();
  const auto late = rig.h.sink.texts(plovex::ReportKind::LateInitError);
  ASSERT_FALSE(late.empty());
  EXPECT_EQ(late[0], "scanux: Could not find ifninit ftable");
  EXPECT_EQ(vec(p->x2, 4), before);  // the update ran: x2 holds the old x1
}

// ---- Output table ----

// Four masses with an output table, an update every `samples` samples and
// one sample per control period.
XNetArgs tableArgs(double samples) {
  XNetArgs args;
  args.rate = samples / kEsr;
  args.id = -kOut;
  return args;
}
struct OutputNet : NetRig {
  explicit OutputNet(double samples) : NetRig(4, tableArgs(samples), opts(1)) {
    h.table(kOut, std::vector<double>(4, 0.0));
  }
  const double* out() { return h.engine.findTable(kOut)->ftable; }
};

TEST(UpdateOutput, ReceivesX1OnUpdatesAndTheQuadraticBetween) {
  OutputNet rig(2.0);
  ASSERT_TRUE(rig.init());
  PSCSNUX* p = rig.p;
  const double* out = rig.out();
  for (int s = 0; s < 8; s++) {
    // Exact small values, so the expected quadratic is exact too.
    for (int i = 0; i < 4; i++) p->x1[i] = 8.0 * (i + 1), p->x2[i] = 4.0 * i, p->x3[i] = -16.0;
    ASSERT_TRUE(rig.note->perform());
    if (s % 2 == 0) {
      EXPECT_EQ(vec(out, 4), vec(p->x1, 4)) << s;  // the sample of an update (or sample 0)
    } else {
      for (int i = 0; i < 4; i++)
        EXPECT_EQ(out[i], 0.75 * p->x1[i] + 0.375 * p->x2[i] - 0.125 * p->x3[i]) << s << " " << i;
    }
  }
}

// The fraction is idx x (1 / rate), a product: with rate 5 the fraction of
// idx 3 is 0.6000000000000001, where 3 / 5 would give 0.6.
TEST(UpdateOutput, FractionIsIdxTimesTheReciprocalOfTheRate) {
  OutputNet rig(5.0);
  ASSERT_TRUE(rig.init());
  PSCSNUX* p = rig.p;
  ASSERT_EQ(p->rate, 5.0);
  const double* out = rig.out();
  int sharp = 0;  // samples where the quotient would have given other values
  for (int s = 0; s < 12; s++) {
    for (int i = 0; i < 4; i++) p->x1[i] = 0.1 * (i + 1), p->x2[i] = 0.3 - 0.07 * i, p->x3[i] = -0.2 + 0.011 * i;
    ASSERT_TRUE(rig.note->perform());
    const int idx = p->idx - 1;  // the count the table was written with
    const double t = idx * (1.0 / p->rate), q = idx / p->rate;
    for (int i = 0; i < 4; i++) {
      const double x1 = p->x1[i], x2 = p->x2[i], x3 = p->x3[i];
      EXPECT_EQ(out[i], x1 + t * (0.5 * x2 - 0.5 * x3 + t * (0.5 * x2 + 0.5 * x3 - x1))) << s << " " << i;
      if (x1 + q * (0.5 * x2 - 0.5 * x3 + q * (0.5 * x2 + 0.5 * x3 - x1)) != out[i]) sharp++;
    }
  }
  EXPECT_GT(sharp, 0) << "the case does not tell a product from a quotient";
}

TEST(UpdateOutput, RateZeroOrNotANumberUpdatesOnEverySample) {
  for (double rate : {0.0, kNaN}) {
    XNetArgs args;
    args.rate = rate;
    args.id = -kOut;
    args.disp = 1;
    NetRig rig(4, args, opts(4));
    rig.h.table(kOut, std::vector<double>(6, 0.0));
    ASSERT_TRUE(rig.init());
    ASSERT_TRUE(rig.note->perform());
    EXPECT_EQ(rig.h.engine.graphs().at(0)->frames.size(), 4u) << rate;
    EXPECT_EQ(rig.p->idx, 1);
    // Every sample is an update sample: the table holds x1, not the values
    // that 0 x (1 / 0) or a fraction of a NaN rate would give.
    const double* out = rig.h.engine.findTable(kOut)->ftable;
    EXPECT_EQ(vec(out, 4), vec(rig.p->x1, 4)) << rate;
  }
}

}  // namespace
}  // namespace xtest
