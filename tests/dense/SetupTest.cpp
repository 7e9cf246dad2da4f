// scanu set-up: the checks in their order with their messages, the initial
// shape (copied or struck), the output table, the rate and the graph.

#include "DenseRig.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dense;

// Runs scanu's set-up on small tables and checks either the state it leaves in the record or the
// messages it reports. A test makes the default tables, replaces single tables or arguments, and
// only then adds the opcode to a note and calls init(). Failure cases often break two things at
// once, which pins down the order of the checks. The successful cases look at the starting shape,
// memory layout, id, rate and graph. The last test goes round the engine and calls the opcode's
// set-up function with a host of its own.
constexpr int kLen = 4;
constexpr int kMissing = 50;  // a table number no test creates

// Rising values make every element different, so a shifted or partial copy cannot compare equal.
std::vector<double> seq(int n, double first = 1.0) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) v[static_cast<std::size_t>(i)] = first + i;
  return v;
}

// The change runs after the default tables exist and before the opcode is added, so it can replace
// a table, alter an argument or do both.
struct FailCase {
  const char* name;
  std::function<void(Rig&, ScanuArgs&)> change;
  std::vector<std::string> errors;  // every InitError, in order
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class SetupFailure : public ::testing::TestWithParam<FailCase> {};

// Compares the complete list of messages, so a check that reports and then wrongly continues fails
// the test as well. A network whose set-up failed must not appear in the registry.
TEST_P(SetupFailure, FirstFailingCheckWins) {
  Rig rig;
  rig.networkTables(kLen);
  ScanuArgs a;
  GetParam().change(rig, a);
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  EXPECT_FALSE(note->init());
  EXPECT_EQ(rig.h.sink.initErrors(), GetParam().errors);
  EXPECT_TRUE(rig.registry().empty());
  // Only the id-table check comes after the globals step: before it the
  // record's pp stays as the host gave it and no window exists; at it the
  // window has already been computed.
  const bool reachedGlobals = GetParam().errors.back() == "scanu: invalid id table";
  if (reachedGlobals) {
    ASSERT_NE(rig.globals(), nullptr);
    EXPECT_EQ(p->pp, rig.globals());
    EXPECT_NE(rig.globals()->ewin, nullptr);
  } else {
    EXPECT_EQ(p->pp, nullptr);
    EXPECT_EQ(rig.globals(), nullptr);
  }
}

// The centring, damping and velocity checks share this message, so cases that expect it must break
// just one of those lengths to be conclusive.
const char* const kSame = "scanu: Parameter tables should all have the same length";

// An init of -0.5 gets the message of the copying path, so a value between -1 and 0 does not
// select the two strikes. Negative ids from -1 down must name a table of at least kLen values.
INSTANTIATE_TEST_SUITE_P(
    Checks, SetupFailure,
    ::testing::Values(
        FailCase{"NoMassTable", [](Rig&, ScanuArgs& a) { a.mass = kMissing; },
                 {"scanu: Could not find ifnmass table"}},
        FailCase{"NoCentreTable", [](Rig&, ScanuArgs& a) { a.centre = kMissing; },
                 {"scanu: Could not find ifncentr table"}},
        FailCase{"CentreTooLongBeforeDamping",
                 [](Rig& r, ScanuArgs& a) {
                   // Two faults at once: the centring length must be reported before the missing
                   // damping table is noticed.
                   r.h.table(kCentre, seq(kLen + 1));
                   a.damp = kMissing;
                 },
                 {kSame}},
        FailCase{"CentreTooShort", [](Rig& r, ScanuArgs&) { r.h.table(kCentre, seq(kLen - 1)); },
                 {kSame}},
        FailCase{"NoDampTable",
                 [](Rig&, ScanuArgs& a) {
                   // The stiffness table is missing too, but damping is looked up first.
                   a.damp = kMissing;
                   a.stiff = kMissing;
                 },
                 {"scanu: Could not find ifndamp table"}},
        FailCase{"DampWrongLength", [](Rig& r, ScanuArgs&) { r.h.table(kDamp, seq(kLen + 2)); },
                 {kSame}},
        FailCase{"NoStiffTable", [](Rig&, ScanuArgs& a) { a.stiff = kMissing; },
                 {"scanu: Could not find ifnstiff table"}},
        FailCase{"StiffOneShort",
                 [](Rig& r, ScanuArgs&) { r.h.table(kStiff, seq(kLen * kLen - 1)); },
                 {"scanu: Spring matrix is too small"}},
        FailCase{"ShapeMissingForStrikes",
                 [](Rig&, ScanuArgs& a) {
                   // The missing velocity table must stay unreported: with two strikes wanted, the
                   // first failure ends set-up.
                   a.init = -kMissing;
                   a.vel = kMissing;
                 },
                 {"scanu: Could not find ifninit ftable"}},
        FailCase{"InitTableMissing", [](Rig&, ScanuArgs& a) { a.init = kMissing; },
                 {"scanu: Could not find ifnnit ftable"}},
        FailCase{"InitMinusHalfIsACopy", [](Rig&, ScanuArgs& a) { a.init = -0.5; },
                 {"scanu: Could not find ifnnit ftable"}},
        FailCase{"InitTableBadSize", [](Rig& r, ScanuArgs&) { r.h.table(kInit, seq(kLen + 1)); },
                 {"scanu: Init table has bad size"}},
        FailCase{"NoVelTable", [](Rig&, ScanuArgs& a) { a.vel = kMissing; },
                 {"scanu: Could not find ifnvel table"}},
        FailCase{"VelWrongLength", [](Rig& r, ScanuArgs&) { r.h.table(kVel, seq(kLen - 1)); },
                 {kSame}},
        FailCase{"NegativeIdNoTable", [](Rig&, ScanuArgs& a) { a.id = -kMissing; },
                 {"scanu: invalid id table"}},
        FailCase{"NegativeIdShortTable",
                 [](Rig& r, ScanuArgs& a) {
                   r.h.table(kOut, seq(kLen - 1));
                   a.id = -kOut;
                 },
                 {"scanu: invalid id table"}},
        FailCase{"HugeNegativeIdNamesNoTable", [](Rig&, ScanuArgs& a) { a.id = -1e300; },
                 {"scanu: invalid id table"}},
        // The single strike of a network with an output table is not tested:
        // set-up goes on, and a later check reports too.
        FailCase{"StrikeAtHalfFailsAndGoesOn",
                 [](Rig& r, ScanuArgs& a) {
                   // The output table is valid here, so the negative id leads to the single
                   // strike. Its failure does not end set-up, and the velocity check adds a second
                   // message.
                   r.h.table(kOut, seq(kLen));
                   a.id = -kOut;
                   a.init = kMissing;
                   a.vel = kMissing;
                 },
                 {"scanu: Could not find ifninit ftable", "scanu: Could not find ifnvel table"}}),
    [](const auto& info) { return std::string(info.param.name); });

class StiffnessLength : public ::testing::TestWithParam<int> {};

// A network of 128 masses needs 128 * 128 = 16384 spring values. A table of 20000 is accepted too,
// and its first 16384 values are the ones used.
TEST_P(StiffnessLength, FullMatrixOrLongerIsAcceptedAndCopied) {
  Rig rig;
  rig.networkTables(128);
  const int flen = GetParam();
  rig.h.table(kStiff, seq(flen));
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note);
  ASSERT_TRUE(note->init());
  EXPECT_EQ(p->len, 128);
  ASSERT_NE(p->f, nullptr);
  EXPECT_NE(p->f, rig.h.engine.findTable(kStiff)->ftable) << "the stiffness is a copy";
  EXPECT_EQ(std::vector<double>(p->f, p->f + 16384), seq(16384));
  EXPECT_GE(p->aux_f.size, 16384 * sizeof(double));
}

INSTANTIATE_TEST_SUITE_P(Lengths, StiffnessLength, ::testing::Values(16384, 20000));

// A copied shape goes into x0, x1 and x2 alike, while x3 and the external force buffer start at
// zero. The velocity comes from its own table.
TEST(Setup, StateAfterACopiedShape) {
  Rig rig;
  rig.networkTables(kLen);
  rig.h.table(kInit, {0.5, -1.0, 2.0, 0.25});
  rig.h.table(kVel, {1.0, 2.0, 3.0, 4.0});
  ScanuArgs a;
  a.id = 2;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  const std::vector<double> shape{0.5, -1.0, 2.0, 0.25};
  auto vec = [&](const double* x) { return std::vector<double>(x, x + kLen); };
  EXPECT_EQ(vec(p->x0), shape);
  EXPECT_EQ(vec(p->x1), shape);
  EXPECT_EQ(vec(p->x2), shape);
  EXPECT_EQ(vec(p->x3), std::vector<double>(kLen, 0.0));
  EXPECT_EQ(vec(p->ext), std::vector<double>(kLen, 0.0));
  EXPECT_EQ(vec(p->v), (std::vector<double>{1, 2, 3, 4}));
  // The six vectors are carved from one block in the order x0 x1 x2 ext v x3.
  auto* base = static_cast<double*>(p->aux_x.auxp);
  // Each vector starts kLen values after the one before it, so the block holds at least 6 * 4 = 24
  // doubles.
  EXPECT_EQ(p->x0, base);
  EXPECT_EQ(p->x1, base + kLen);
  EXPECT_EQ(p->x2, base + 2 * kLen);
  EXPECT_EQ(p->ext, base + 3 * kLen);
  EXPECT_EQ(p->v, base + 4 * kLen);
  EXPECT_EQ(p->x3, base + 5 * kLen);
  // Mass, centring and damping are used in place.
  EXPECT_EQ(p->m, rig.h.engine.findTable(kMass)->ftable);
  EXPECT_EQ(p->c, rig.h.engine.findTable(kCentre)->ftable);
  EXPECT_EQ(p->d, rig.h.engine.findTable(kDamp)->ftable);
  EXPECT_EQ(p->idx, 0);
  EXPECT_EQ(p->exti, 0);
  EXPECT_EQ(p->id, 2);
  // A positive id registers the network under that number and binds no output table.
  EXPECT_EQ(p->out, nullptr);
  EXPECT_EQ(p->win, nullptr);
  EXPECT_EQ(rig.registry(), (std::vector<std::pair<int, PSCSNU*>>{{2, p}}));
}

// The first strike adds the shape at l, the second subtracts it at r. Position 0.25 of 16 masses
// is mass 4, and half the shape's length is 2, so the strike starts at mass 2.
TEST(Setup, NegativeInitStrikesTwiceAndReadsNoInitTable) {
  Rig rig;
  rig.networkTables(16);
  rig.h.table(kInit, seq(3));  // a copy would fail: wrong size
  ScanuArgs a;
  a.init = -kShape;  // shape {0.25, 0.5, 1, 0.5}
  a.l = 0.25;        // centre 4: masses 2..5
  a.r = 0.75;        // centre 12: masses 10..13
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init()) << ::testing::PrintToString(rig.h.sink.initErrors());
  std::vector<double> want(16, 0.0);
  const double shape[] = {0.25, 0.5, 1.0, 0.5};
  for (int k = 0; k < 4; k++) {
    want[static_cast<std::size_t>(2 + k)] = shape[k];
    want[static_cast<std::size_t>(10 + k)] = -shape[k];
  }
  EXPECT_EQ(std::vector<double>(p->x1, p->x1 + 16), want);
  // The strikes go into x1 alone, whereas a copied shape also fills x0 and x2.
  for (const double* x : {p->x0, p->x2, p->x3})
    EXPECT_EQ(std::vector<double>(x, x + 16), std::vector<double>(16, 0.0));
}

struct StrikeCase {
  const char* name;
  double id;
  int wantId;
  bool output;  // table kOut bound
};
void PrintTo(const StrikeCase& c, std::ostream* os) { *os << c.name; }

class SingleStrike : public ::testing::TestWithParam<StrikeCase> {};

// With a negative id the init table serves as the shape of one positive strike, even though init
// itself is positive. Eight values centred on mass 4 start at mass 0 and cover the whole network,
// so x1 equals the table.
TEST_P(SingleStrike, NegativeIdValueStrikesAtTheMiddle) {
  Rig rig;
  rig.networkTables(8);
  rig.h.table(kInit, seq(8));  // as a shape: h = 4, masses 0..7 at pos 0.5
  // Longer than the network on purpose: an output table may have values to spare, but not too few.
  rig.h.table(kOut, std::vector<double>(8 + 10, 0.0));
  ScanuArgs a;
  a.id = GetParam().id;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  EXPECT_EQ(std::vector<double>(p->x1, p->x1 + 8), seq(8));
  EXPECT_EQ(std::vector<double>(p->x0, p->x0 + 8), std::vector<double>(8, 0.0));
  EXPECT_EQ(std::vector<double>(p->x2, p->x2 + 8), std::vector<double>(8, 0.0));
  EXPECT_EQ(p->id, GetParam().wantId);
  if (GetParam().output) {
    EXPECT_EQ(p->out, rig.h.engine.findTable(kOut)->ftable);
    // A network bound to an output table is not entered in the registry; one without is.
    EXPECT_TRUE(rig.registry().empty());
  } else {
    EXPECT_EQ(p->out, nullptr);
    EXPECT_EQ(rig.registry(), (std::vector<std::pair<int, PSCSNU*>>{{GetParam().wantId, p}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Ids, SingleStrike,
                         ::testing::Values(StrikeCase{"OutputTable", -kOut, -kOut, true},
                                           StrikeCase{"MinusHalfRegistersZero", -0.5, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
  double seconds;
  double samples;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.seconds << " s"; }

class RateFromSeconds : public ::testing::TestWithParam<RateCase> {};

// The rate is kept in samples, as seconds times 44100. Zero and negative values pass through
// set-up without a message or a clamp.
TEST_P(RateFromSeconds, TimesTheSampleRate) {
  Rig rig;
  rig.networkTables(kLen);
  ScanuArgs a;
  a.rate = GetParam().seconds;
  auto note = rig.h.note();
  PSCSNU* p = rig.scanu(*note, a);
  ASSERT_TRUE(note->init());
  EXPECT_EQ(p->rate, GetParam().samples);
}

INSTANTIATE_TEST_SUITE_P(Seconds, RateFromSeconds,
                         ::testing::Values(RateCase{0.01, 441.0}, RateCase{0.0, 0.0},
                                           RateCase{-1.0, -44100.0}, RateCase{1.0, 44100.0}));

// Any non-zero value asks for the graph: -0.5 does so although it is negative and would truncate
// to 0.
TEST(Setup, GraphOnlyWhenAsked) {
  for (double disp : {0.0, 1.0, -0.5}) {
    SCOPED_TRACE(disp);
    // A new rig for each value, so graphs from an earlier pass cannot be counted.
    Rig rig;
    rig.networkTables(6);
    ScanuArgs a;
    a.disp = disp;
    auto note = rig.h.note("graphs");
    PSCSNU* p = rig.scanu(*note, a);
    ASSERT_TRUE(note->init());
    const auto& graphs = rig.h.engine.graphs();
    if (disp == 0.0) {
      EXPECT_EQ(p->win, nullptr);
      EXPECT_TRUE(graphs.empty());
      continue;
    }
    ASSERT_NE(p->win, nullptr);
    ASSERT_EQ(graphs.size(), 1u);
    EXPECT_EQ(graphs[0]->caption, "Mass displacement");
    EXPECT_EQ(graphs[0]->label, "Scansynth window");
    EXPECT_EQ(graphs[0]->points, 6);
    // The window points at x1 itself and not at a copy made during set-up.
    EXPECT_EQ(static_cast<WINDAT*>(p->win)->fdata, p->x1);
  }
}

// A host that hands out an empty mass table: the engine itself refuses
// empty tables, so this one is built here.
struct EmptyMassHost {
  // The callbacks are plain function pointers without a context argument, so they find the active
  // host through the static current, which must be set before the opcode is called.
  PLOVEX handle{};
  FUNC empty{};
  std::vector<std::string> errors;
  static EmptyMassHost* current;
  static FUNC* find(PLOVEX*, double*) { return &current->empty; }
  static const char* localize(const char* s) { return s; }
  // Formats the message as a host would, so the test can compare the final text; anything beyond
  // 255 characters would be cut off.
  static int initError(PLOVEX*, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    current->errors.emplace_back(buf);
    // An arbitrary non-zero status, which the test expects back from the opcode to show that
    // set-up passes on the host's result.
    return 7;
  }
};
EmptyMassHost* EmptyMassHost::current = nullptr;

TEST(Setup, EmptyMassTableFailsRightAway) {
  plovex::test::ModuleHarness h;
  const OENTRY* row = h.engine.findOpcode("scanu");
  ASSERT_NE(row, nullptr);
  EmptyMassHost host;
  EmptyMassHost::current = &host;
  static double value = 1.0;
  // Only three host services are filled in, so set-up has to return before it needs another one.
  host.handle.FTFind = &EmptyMassHost::find;
  host.handle.LocalizeString = &EmptyMassHost::localize;
  host.handle.InitError = &EmptyMassHost::initError;
  PSCSNU rec{};
  // All arguments can share one value because find() ignores the table number and returns the
  // empty table for each request.
  rec.i_init = rec.i_rate = rec.i_v = rec.i_m = rec.i_f = rec.i_c = rec.i_d = &value;
  rec.k_m = rec.k_f = rec.k_c = rec.k_d = rec.i_l = rec.i_r = rec.k_x = rec.k_y = &value;
  rec.a_ext = rec.i_disp = rec.i_id = &value;
  EXPECT_EQ(row->iopadr(&host.handle, &rec), 7);
  EXPECT_EQ(host.errors, (std::vector<std::string>{"scanu: Mass table is empty"}));
  // Set-up must stop before it stores a length, allocates the vectors or attaches the globals.
  EXPECT_EQ(rec.len, 0);
  EXPECT_EQ(rec.aux_x.auxp, nullptr);
  EXPECT_EQ(rec.pp, nullptr);
}

}  // namespace
