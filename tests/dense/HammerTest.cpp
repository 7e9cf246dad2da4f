// The scanu hammer: where a shape lands, how it wraps, what it leaves alone.

#include "DenseRig.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dense;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct PlaceCase {
  const char* name;
  int len;
  double pos;
  int flen;
  std::vector<int> masses;  // the mass of element k, -1 when k is not used
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

// One strike at pos (+1) with a shape of flen values 1, 2, 3, ...; the
// second set-up strike is given a place that lays nothing.
std::vector<double> strike(Rig& rig, int len, double pos, int flen) {
  rig.networkTables(len);
  std::vector<double> shape(static_cast<std::size_t>(flen));
  for (int k = 0; k < flen; k++) shape[static_cast<std::size_t>(k)] = 1.0 + k;
  rig.h.table(kShape, shape);
  ScanuArgs a;
  a.init = -kShape;
  a.l = pos;
  a.r = kNaN;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  EXPECT_TRUE(note->init());
  return std::vector<double>(p->x1, p->x1 + len);
}

class Placement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Placement, ElementsLandOnTheirMasses) {
  const PlaceCase& c = GetParam();
  Rig rig;
  std::vector<double> want(static_cast<std::size_t>(c.len), 0.0);
  for (std::size_t k = 0; k < c.masses.size(); k++)
    if (c.masses[k] >= 0) want[static_cast<std::size_t>(c.masses[k])] += 1.0 + static_cast<double>(k);
  EXPECT_EQ(strike(rig, c.len, c.pos, c.flen), want);
}

std::vector<int> run(int from, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; i++) v.push_back(from + i);
  return v;
}

std::vector<int> modulo(int from, int count, int len) {
  std::vector<int> v;
  for (int i = 0; i < count; i++) v.push_back(((from + i) % len + len) % len);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlaceCase{"Centre128", 128, 0.5, 16, run(56, 16)},
        PlaceCase{"PastTheEnd", 64, 0.96875, 8, {58, 59, 60, 61, 62, 63, 0, 1}},
        PlaceCase{"BeforeTheStart", 64, 0.0234375, 8, {62, 63, 0, 1, 2, 3, 4, -1}},
        PlaceCase{"OddLengthDropsTheLast", 16, 0.5, 5, {6, 7, 8, 9, -1}},
        // pos * len = 3 - 2^-51: the truncations give i1 = 0 and i2 = 5, one
        // index more than the four elements of the shape.
        PlaceCase{"RoundingNeverLaysPastTheShape", 8, std::nextafter(0.375, 0.0), 4, {0, 1, 2, 3}},
        // Indices beyond -len .. 2*len-1 are reduced modulo len.
        PlaceCase{"ShapeLongerThanTwiceTheNetwork", 4, 0.5, 20, modulo(-8, 20, 4)},
        PlaceCase{"PlaceFarRight", 8, 3.0, 4, modulo(22, 4, 8)},
        PlaceCase{"PlaceFarLeft", 8, -2.0, 4, modulo(-18, 4, 8)}),
    [](const auto& info) { return std::string(info.param.name); });

class NoPlace : public ::testing::TestWithParam<double> {};

TEST_P(NoPlace, APlaceWithNoMassLaysNothing) {
  Rig rig;
  EXPECT_EQ(strike(rig, 8, GetParam(), 4), std::vector<double>(8, 0.0));
}

INSTANTIATE_TEST_SUITE_P(Places, NoPlace, ::testing::Values(kNaN, kInf, -kInf, 1e12, -3e8));

// The shape is table |i_init| with the fraction left to the table look-up
// (which truncates): -7.6 and 7.6 name table 7, never table 8.
TEST(Hammer, ShapeTableIsTheAbsoluteValueOfInitUnrounded) {
  struct Case {
    double init, id;
  };
  for (const Case c : {Case{-7.0, 1.0}, Case{-7.6, 1.0}, Case{7.6, -kOut}}) {
    SCOPED_TRACE(c.init);
    Rig rig;
    rig.networkTables(8);
    rig.h.table(kShape, {1.0, 2.0, 3.0, 4.0});
    rig.h.table(kShape + 1, {100.0, 200.0, 300.0, 400.0});
    rig.h.table(kOut, std::vector<double>(8, 0.0));
    ScanuArgs a;
    a.init = c.init;
    a.l = 0.5;
    a.r = kNaN;
    a.id = c.id;
    auto note = rig.h.note();
    PSCSNU* p = rig.scanu(*note, a);
    ASSERT_TRUE(note->init());
    EXPECT_EQ(std::vector<double>(p->x1, p->x1 + 8),
              (std::vector<double>{0, 0, 1, 2, 3, 4, 0, 0}));
  }
}

TEST(Hammer, MissingShapeInPerformanceIsReportedPerMassAndTheUpdateGoesOn) {
  for (double ky : {0.0, 1.0}) {
    SCOPED_TRACE(ky);
    Rig rig;
    rig.networkTables(6);
    rig.h.table(kVel, std::vector<double>(6, 0.5));
    ScanuArgs a;
    a.rate = 4.0 / 44100.0;
    a.ky = ky;
    auto note = rig.h.note();
    PSCSNU* p = rig.scanu(*note, a);
    ASSERT_TRUE(note->init());
    *p->i_init = 50.0;  // no such table
    const double rate = p->rate;
    ASSERT_TRUE(note->perform());  // 32 samples: updates on samples 4, 8, ..., 28 (or 5, 10, ...)
    rig.h.engine.flushReports();
    const long updates = rate <= 4.0 ? 7 : 6;
    EXPECT_EQ(reportCount(rig.h.sink, "scanu: Could not find ifninit ftable"), 6 * updates);
    EXPECT_EQ(rig.h.sink.texts(plovex::ReportKind::LateInitError).front(),
              "scanu: Could not find ifninit ftable");
    EXPECT_EQ(p->x1[0], 0.5 * static_cast<double>(updates)) << "the update went on";
    EXPECT_EQ(note->state(), plovex::NoteState::Performing);
  }
}

}  // namespace
