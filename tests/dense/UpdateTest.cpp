// The scanu update: the update grid, every force against a plain loop
// written here from the description, the ring buffer, the output table.

#include "DenseRig.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dense;

constexpr double kSr = 32768.0;  // rates in samples are exact in seconds
using Vec = std::vector<double>;

Vec vec(const double* x, int n) { return Vec(x, x + n); }

EngineOptions at(int ksmps) {
  EngineOptions o;
  o.sampleRate = kSr;
  o.ksmps = ksmps;
  return o;
}

// The network as the description tells it, one plain loop per step.
struct PlainNetwork {
  int len;
  Vec x0, x1, x2, x3, ext, v, f, m, c, d, shape, ewin, out;
  double rate, km, kf, kc, kd, kx, ky;
  int idx = 0, exti = 0;
  bool output = false;

  void hammer(double pos, double sgn) {
    const int h = static_cast<int>(shape.size()) / 2;
    const int i1 = static_cast<int>(pos * len - h);
    const int i2 = static_cast<int>(pos * len + h);
    for (int i = i1; i < i2; i++) {
      const int mass = i < 0 ? i + len : (i >= len ? i - len : i);
      x1[mass] = x1[mass] + sgn * shape[i - i1];
    }
  }

  void step() {
    for (int i = 0; i < len; i++) {
      v[i] = v[i] + ewin[i] * ext[exti];
      exti = exti + 1 >= len ? 0 : exti + 1;
      hammer(kx, ky);
      double a = 0.0;
      for (int j = 0; j < len; j++)
        if (f[i * len + j] != 0.0) a = a + f[i * len + j] * kf * (x1[j] - x1[i]);
      v[i] = v[i] + (a + d[i] * kd * (x1[i] - x2[i]) - c[i] * kc * x1[i]) / (m[i] * km);
      x0[i] = x0[i] + v[i];
    }
    for (int j = 0; j < len; j++) {
      x3[j] = x2[j];
      x2[j] = x1[j];
      x1[j] = x0[j];
    }
  }

  void sample(double a) {
    ext[exti] = a;
    exti = exti + 1 >= len ? 0 : exti + 1;
    if (idx >= rate) {
      step();
      idx = 0;
    }
    if (output) {
      const double t = idx / rate;
      for (int i = 0; i < len; i++)
        out[i] = x1[i] + t * (0.5 * x2[i] - 0.5 * x3[i] + t * (0.5 * x2[i] + 0.5 * x3[i] - x1[i]));
    }
    idx++;
  }
};

double force(int n) { return 0.125 * std::sin(0.37 * n) + 0.01 * (n % 3); }

struct PlainCase {
  double rate;
  int ksmps;
  bool output;
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << "rate " << c.rate << ", ksmps " << c.ksmps; }

class AgainstPlainLoop : public ::testing::TestWithParam<PlainCase> {};

// Five masses, every force at work: external force, continuous hammer,
// springs (with some zero entries), damping and centring.
TEST_P(AgainstPlainLoop, EveryValueMatchesToTheLastBit) {
  const PlainCase& pc = GetParam();
  Rig rig(at(pc.ksmps));
  const int len = 5;
  PlainNetwork ref;
  ref.len = len;
  ref.m = {1.0, 2.0, 0.5, 1.5, 3.0};
  ref.c = {0.1, 0.05, 0.2, 0.0, 0.15};
  ref.d = {0.02, 0.01, 0.03, 0.04, 0.0};
  ref.f = {0.0, 0.3, 0.0, 0.1, 0.2,   //
           0.3, 0.0, 0.4, 0.0, 0.0,   //
           0.0, 0.4, 0.0, 0.5, 0.05,  //
           0.1, 0.0, 0.5, 0.0, 0.6,   //
           0.2, 0.0, 0.07, 0.6, 0.0};
  ref.shape = {0.2, 0.5, 0.3};
  ref.x0 = ref.x1 = ref.x2 = {0.1, -0.2, 0.3, 0.0, 0.05};
  ref.x3 = ref.ext = Vec(len, 0.0);
  ref.v = {0.01, 0.0, -0.02, 0.03, 0.0};
  ref.ewin = referenceWindow(len);
  ref.rate = pc.rate;
  ref.km = 1.25;
  ref.kf = 0.3;
  ref.kc = 0.2;
  ref.kd = -0.05;
  ref.kx = 0.4;
  ref.ky = 0.01;
  ref.output = pc.output;
  ref.out = Vec(len, 0.0);

  rig.h.table(kMass, ref.m);
  rig.h.table(kCentre, ref.c);
  rig.h.table(kDamp, ref.d);
  rig.h.table(kStiff, ref.f);
  rig.h.table(kShape, ref.shape);
  rig.h.table(kInit, ref.x1);
  rig.h.table(kVel, ref.v);
  rig.h.table(kOut, Vec(len, 0.0));
  ScanuArgs a;
  // The hammer's shape is table |i_init|: the copied initial shape, or for
  // a network with an output table the shape of its single strike.
  a.init = pc.output ? kShape : kInit;
  if (!pc.output) ref.shape = ref.x1;
  a.rate = pc.rate / kSr;
  a.km = ref.km;
  a.kf = ref.kf;
  a.kc = ref.kc;
  a.kd = ref.kd;
  a.kx = ref.kx;
  a.ky = ref.ky;
  a.id = pc.output ? -kOut : 3;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init()) << ::testing::PrintToString(rig.h.sink.initErrors());
  if (pc.output) {
    ref.x0 = ref.x1 = ref.x2 = Vec(len, 0.0);
    ref.hammer(0.5, 1.0);
  }
  ASSERT_EQ(p->rate, pc.rate);
  ASSERT_EQ(vec(p->x1, len), ref.x1);

  int n = 0;
  const int samples = 120;
  for (int period = 0; n < samples; period++) {
    SCOPED_TRACE("period " + std::to_string(period));
    for (int s = 0; s < pc.ksmps; s++) p->a_ext[s] = force(n + s);
    ASSERT_TRUE(note->perform());
    for (int s = 0; s < pc.ksmps; s++) ref.sample(force(n + s));
    n += pc.ksmps;
    EXPECT_EQ(vec(p->x0, len), ref.x0);
    EXPECT_EQ(vec(p->x1, len), ref.x1);
    EXPECT_EQ(vec(p->x2, len), ref.x2);
    EXPECT_EQ(vec(p->x3, len), ref.x3);
    EXPECT_EQ(vec(p->v, len), ref.v);
    EXPECT_EQ(vec(p->ext, len), ref.ext);
    EXPECT_EQ(p->exti, ref.exti);
    EXPECT_EQ(p->idx, ref.idx);
    if (pc.output) {
      EXPECT_EQ(vec(rig.h.engine.findTable(kOut)->ftable, len), ref.out);
    }
  }
  // The motion is not trivial: every mass has moved and keeps moving.
  for (int i = 0; i < len; i++) {
    EXPECT_NE(p->x1[i], p->x2[i]) << i;
    EXPECT_NE(p->v[i], 0.0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AgainstPlainLoop,
                         ::testing::Values(PlainCase{3.0, 5, false}, PlainCase{4.5, 7, false},
                                           PlainCase{1.0, 1, false}, PlainCase{0.5, 3, true},
                                           PlainCase{3.0, 32, true}, PlainCase{4.0, 1024, false},
                                           // 3 / 5 is not 3 x (1 / 5): the table's fraction is a division
                                           PlainCase{5.0, 1, true}),
                         [](const auto& info) {
                           return "rate" + std::to_string(static_cast<int>(info.param.rate * 10)) +
                                  "_ksmps" + std::to_string(info.param.ksmps) +
                                  (info.param.output ? "_table" : "");
                         });

struct GridCase {
  double rate;
  int every;  // samples between updates; 0: never
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << "rate " << c.rate; }

class UpdateGrid : public ::testing::TestWithParam<std::tuple<GridCase, int>> {};

// Velocity 1 and no forces: x1 counts the updates.
TEST_P(UpdateGrid, CountedInSamplesFromSetUp) {
  const auto [gc, ksmps] = GetParam();
  Rig rig(at(ksmps));
  rig.networkTables(3);
  rig.h.table(kVel, Vec(3, 1.0));
  ScanuArgs a;
  a.rate = gc.rate / kSr;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  for (int period = 1; period * ksmps <= 64; period++) {
    ASSERT_TRUE(note->perform());
    const int samples = period * ksmps;
    // Updates fall on samples every, 2 * every, ... (the first sample is 0).
    const int updates = gc.every == 0 ? 0 : (samples - 1) / gc.every;
    EXPECT_EQ(p->x1[0], static_cast<double>(updates)) << "after " << samples << " samples";
    EXPECT_EQ(p->x1[2], static_cast<double>(updates));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, UpdateGrid,
    ::testing::Combine(::testing::Values(GridCase{4.0, 4}, GridCase{4.5, 5}, GridCase{1.0, 1},
                                         GridCase{0.5, 1}, GridCase{1e-9, 1},
                                         GridCase{std::numeric_limits<double>::quiet_NaN(), 0}),
                       ::testing::Values(1, 3, 32)));

TEST(Update, RingBufferIsReadOldestFirst) {
  Rig rig(at(9));
  // A first network of 16 masses sets the window; the 8-mass one uses its
  // first eight weights, so the last mass has a weight that is not 0.
  rig.networkTables(16);
  auto first = rig.h.note();
  ScanuArgs big;
  big.id = 1;
  rig.scanu(*first, big);
  ASSERT_TRUE(first->init());
  rig.networkTables(8);
  auto note = rig.h.note();
  ScanuArgs a;
  a.rate = 8.0 / kSr;
  a.id = 2;
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  for (int s = 0; s < 9; s++) p->a_ext[s] = 1.0 + s;  // sample n is n + 1
  ASSERT_TRUE(note->perform());                      // the update falls on sample 8
  const Vec w = referenceWindow(16);
  for (int i = 0; i < 8; i++) {
    // Mass 7 gets the sample just fed (8), mass 0 the one fed 7 samples earlier (1).
    EXPECT_EQ(p->v[i], w[static_cast<std::size_t>(i)] * (2.0 + i)) << i;
  }
  EXPECT_NE(p->v[7], 0.0);
  EXPECT_EQ(p->exti, 1);
}

TEST(Update, HammerReachesPositionsOnlyThroughForces) {
  Rig rig(at(32));
  rig.networkTables(16);
  rig.h.table(kVel, Vec(16, 0.25));
  ScanuArgs a;
  a.init = -kShape;
  a.l = a.r = 0.5;  // +shape and -shape: a flat start
  a.rate = 8.0 / kSr;
  a.kx = 0.5;  // masses 6..9
  a.ky = 1.0;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  ASSERT_EQ(vec(p->x1, 16), Vec(16, 0.0));
  for (int s = 0; s < 9; s++) p->a_ext[s] = 0.0;
  note->perform();  // 32 samples: three updates, on samples 8, 16, 24
  EXPECT_EQ(vec(p->v, 16), Vec(16, 0.25));
  EXPECT_EQ(vec(p->x1, 16), vec(p->x0, 16));
  EXPECT_EQ(vec(p->x1, 16), Vec(16, 0.75));
  // x2 is the x1 that the last pass struck: 16 applications of the shape.
  Vec want(16, 0.5);
  const double shape[] = {0.25, 0.5, 1.0, 0.5};
  for (int k = 0; k < 4; k++) want[static_cast<std::size_t>(6 + k)] += 16 * shape[k];
  EXPECT_EQ(vec(p->x2, 16), want);
}

TEST(Update, RestStaysAtRestWithoutHammer) {
  Rig rig;
  rig.networkTables(6);
  rig.h.table(kStiff, Vec(36, 0.5));
  rig.h.table(kCentre, Vec(6, 0.3));
  rig.h.table(kDamp, Vec(6, 0.2));
  ScanuArgs a;
  a.rate = 0.0001;
  a.kf = a.kc = a.kd = 1.0;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  for (int k = 0; k < 20; k++) ASSERT_TRUE(note->perform());
  for (const double* x : {p->x0, p->x1, p->x2, p->x3, p->v}) EXPECT_EQ(vec(x, 6), Vec(6, 0.0));
}

TEST(Update, ZeroSpringEntriesIgnoreNonFinitePositions) {
  Rig rig(at(2));
  rig.networkTables(3);
  const double inf = std::numeric_limits<double>::infinity();
  rig.h.table(kStiff, {0, 1, 0,  //
                       1, 0, 1,  //
                       0, 0, 0});
  ScanuArgs a;
  a.rate = 1.0 / kSr;
  a.kf = 1.0;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  p->x1[1] = 1.0;
  p->x1[2] = inf;
  ASSERT_TRUE(note->perform());  // one update, on sample 1
  EXPECT_EQ(p->v[0], 1.0);
  EXPECT_FALSE(std::isfinite(p->v[1]));
  EXPECT_EQ(p->x1[0], 1.0);
}

TEST(Update, OutputTableAtUpdateAndHalfway) {
  Rig rig(at(1));
  rig.networkTables(4);
  rig.h.table(kVel, {0.5, -1.0, 2.0, 0.25});
  rig.h.table(kCentre, {0.5, 0.25, 0.75, 0.1});
  rig.h.table(kOut, Vec(4 + 3, -9.0));
  ScanuArgs a;
  a.rate = 2.0 / kSr;
  a.kc = 1.0;
  a.id = -kOut;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  const double* out = rig.h.engine.findTable(kOut)->ftable;
  for (int s = 0; s < 12; s++) {
    ASSERT_TRUE(note->perform());
    if (s < 4) continue;  // let x1, x2 and x3 differ
    if (s % 2 == 0) {
      EXPECT_EQ(vec(out, 4), vec(p->x1, 4)) << "on the update sample " << s;
    } else {
      for (int i = 0; i < 4; i++)
        EXPECT_NEAR(out[i], 0.75 * p->x1[i] + 0.375 * p->x2[i] - 0.125 * p->x3[i], 1e-12);
      EXPECT_NE(out[1], p->x1[1]);
    }
  }
  EXPECT_EQ(out[4], -9.0) << "only len values are written";
}

TEST(Update, GraphRedrawnAfterEveryUpdate) {
  Rig rig(at(32));
  rig.networkTables(5);
  rig.h.table(kVel, Vec(5, 1.0));
  ScanuArgs a;
  a.rate = 4.0 / kSr;
  a.disp = 1.0;
  auto note = rig.h.note();
  rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  ASSERT_TRUE(note->perform());  // updates on 4, 8, ..., 28
  ASSERT_EQ(rig.h.engine.graphs().size(), 1u);
  const auto& frames = rig.h.engine.graphs()[0]->frames;
  ASSERT_EQ(frames.size(), 7u);
  for (std::size_t k = 0; k < frames.size(); k++) EXPECT_EQ(frames[k], Vec(5, 1.0 + k));
}

TEST(Update, NotInitialisedWhenSetUpNeverReachedTheGlobals) {
  Rig rig;
  const OENTRY* row = rig.h.engine.findOpcode("scanu");
  ASSERT_NE(row, nullptr);
  PSCSNU rec{};
  rec.idx = 5;
  const int status = row->aopadr(rig.h.engine.handle(), &rec);
  EXPECT_NE(status, 0);
  EXPECT_EQ(rig.h.sink.texts(plovex::ReportKind::PerfError),
            (std::vector<std::string>{"scanu: not initialised"}));
  EXPECT_EQ(rec.idx, 5);
  EXPECT_EQ(rec.exti, 0);
}

}  // namespace

// With a rate of 0 every sample is an update sample, and 0 / 0 would fill
// the output table with values that are not numbers: the table receives x1.
TEST(Update, ZeroRateOutputTableReceivesTheNewestPositions) {
  Rig rig(at(8));
  rig.networkTables(4);
  rig.h.table(kVel, {0.5, -1.0, 2.0, 0.25});
  rig.h.table(kOut, Vec(4, -9.0));
  ScanuArgs a;
  a.rate = 0.0;
  a.id = -kOut;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  ASSERT_TRUE(note->perform());
  const double* out = rig.h.engine.findTable(kOut)->ftable;
  EXPECT_EQ(vec(out, 4), vec(p->x1, 4));
  EXPECT_EQ(p->x1[2], 8 * 2.0) << "eight updates, one per sample";
}
