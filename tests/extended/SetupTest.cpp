// xscanu set-up: check order and messages, initial shapes, output table,
// registry, excitation window.

#include "XNet.h"

#include <cmath>
#include <functional>
#include <limits>

namespace xtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct OrderCase {
  const char* name;
  // Runs before the instrument is built, so it may replace tables in the harness as well as alter
  // the arguments.
  std::function<void(ModuleHarness&, XNetArgs&)> change;
  // The complete list of set-up errors in the order reported, so an extra message fails the test
  // as well as a missing one.
  std::vector<std::string> errors;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class SetupOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SetupOrder, ReportsTheFirstFailingCheck) {
  const OrderCase& c = GetParam();
  ModuleHarness h;
  // Sets up a valid network of four masses. Table lengths 3 and 5 in the cases are therefore one
  // short and one too long.
  standardTables(h, 4);
  XNetArgs args;
  c.change(h, args);
  auto note = h.note();
  PSCSNUX* p = addXscanu(h, *note, args);
  EXPECT_FALSE(note->init());
  EXPECT_EQ(h.sink.initErrors(), c.errors);
  // Only the id-table check comes after the globals step: before it pp stays
  // as the host gave it and no window exists; at it the window is there.
  PLOVEX* cs = h.engine.handle();
  auto* pp = static_cast<SCANSYN_GLOBALS*>(cs->QueryGlobalVariable(cs, SCANSYN_GLOBALS_NAME));
  if (c.errors.back() == "xscanu: invalid id table") {
    ASSERT_NE(pp, nullptr);
    EXPECT_EQ(p->pp, pp);
    EXPECT_NE(pp->ewinx, nullptr);
  } else {
    // A failure in an earlier check must leave no trace in the engine: the shared globals do not
    // exist yet, so neither does the window they hold.
    EXPECT_EQ(p->pp, nullptr);
    EXPECT_EQ(pp, nullptr);
  }
}

const std::string kSame = "scanux: Parameter tables should all have the same length";

// The cases down to velocity_one_short each break two steps, and the message shows which is
// checked first: mass, centring, damping, matrix, initial shape, velocity. The id table comes
// last, so its cases need one fault. In the final case a negative id asks for a strike in the
// middle; its missing shape is reported but does not stop set-up, which goes on to fail at the
// velocity table. A missing shape asked for by a negative init does stop it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupOrder,
    ::testing::Values(
        OrderCase{"no_mass_table", [](auto&, auto& a) { a.mass = 40; a.centre = 41; },
                  {"scanux: Could not find ifnmass table"}},
        OrderCase{"no_centring_table", [](auto&, auto& a) { a.centre = 41; a.damp = 42; },
                  {"scanux: Could not find ifncentr table"}},
        OrderCase{"centring_one_longer", [](auto& h, auto& a) { h.table(kCentre, std::vector<double>(5, 1.0)); a.damp = 42; },
                  {kSame}},
        OrderCase{"no_damping_table", [](auto&, auto& a) { a.damp = 42; a.f = 43.0; },
                  {"scanux: Could not find ifndamp table"}},
        OrderCase{"damping_one_short_before_any_file",
                  [](auto& h, auto& a) { h.table(kDamp, std::vector<double>(3, 1.0)); a.f = std::string("/no/such/file.mat"); },
                  {kSame}},
        OrderCase{"matrix_before_state", [](auto&, auto& a) { a.f = 43.0; a.init = 44; },
                  {"scanux: Could not find ifnstiff table"}},
        OrderCase{"strike_shape_missing", [](auto&, auto& a) { a.init = -44; a.vel = 45; },
                  {"scanux: Could not find ifninit ftable"}},
        OrderCase{"initial_shape_missing", [](auto&, auto& a) { a.init = 44; a.vel = 45; },
                  {"scanux: Could not find ifnnit ftable"}},
        OrderCase{"initial_shape_bad_size", [](auto& h, auto& a) { h.table(kInit, std::vector<double>(5, 1.0)); a.vel = 45; },
                  {"scanux: Init table has bad size"}},
        OrderCase{"no_velocity_table", [](auto&, auto& a) { a.vel = 45; a.id = -46; },
                  {"scanux: Could not find ifnvel table"}},
        OrderCase{"velocity_one_short", [](auto& h, auto& a) { h.table(kVel, std::vector<double>(3, 0.0)); a.id = -46; },
                  {kSame}},
        OrderCase{"no_id_table", [](auto&, auto& a) { a.id = -46; }, {"xscanu: invalid id table"}},
        OrderCase{"id_table_one_short", [](auto& h, auto& a) { h.table(kOut, std::vector<double>(3, 0.0)); a.id = -kOut; },
                  {"xscanu: invalid id table"}},
        OrderCase{"failed_middle_strike_goes_on",
                  [](auto&, auto& a) { a.init = 44; a.id = -46; a.vel = 45; },
                  {"scanux: Could not find ifninit ftable", "scanux: Could not find ifnvel table"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A set-up that fails keeps the fields of the steps it completed and leaves
// the others as they were (here: marked before set-up).
TEST(SetupState, FailedTableCheckLeavesItsPointerAsItWas) {
  struct Case {
    const char* name;
    int centreLen, dampLen;
    bool centreSet;
  };
  const Case cases[] = {{"centring_one_longer", 5, 4, false}, {"damping_one_longer", 4, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleHarness h;
    standardTables(h, 4);
    h.table(kCentre, std::vector<double>(c.centreLen, 0.0));
    h.table(kDamp, std::vector<double>(c.dampLen, 0.0));
    auto note = h.note();
    PSCSNUX* p = addXscanu(h, *note, XNetArgs{});
    double mark = 0.0;
    // The marks go in after the instrument is built and before init(), so any change to them is
    // the work of set-up.
    p->c = &mark;
    p->d = &mark;
    EXPECT_FALSE(note->init());
    // Centring is checked before damping. With lengths 5 and 4 it fails and c keeps the mark; with
    // 4 and 5 it passes, and c points at the table although set-up fails afterwards.
    EXPECT_EQ(p->c, c.centreSet ? h.engine.findTable(kCentre)->ftable : &mark);
    EXPECT_EQ(p->d, &mark);
  }
}

TEST(SetupState, StrikesLeaveThreeEqualVectorsAndX0AtZero) {
  ModuleHarness h;
  standardTables(h, 16);
  auto note = h.note();
  XNetArgs args;
  args.init = -kShape;  // shape 0.125, 0.5, 0.75, 0.25
  // The centre is 0.25 x 16 = 4, and half the shape's length, 2, is taken off to get the first
  // mass, 2. In the same way 0.75 gives 12 - 2 = 10.
  args.il = 0.25;       // masses 2..5 get +shape
  args.ir = 0.75;       // masses 10..13 get -shape
  PSCSNUX* p = addXscanu(h, *note, args);
  ASSERT_TRUE(note->init());
  std::vector<double> expected(16, 0.0);
  const double shape[] = {0.125, 0.5, 0.75, 0.25};
  for (int k = 0; k < 4; k++) {
    expected[2 + k] += shape[k];
    expected[10 + k] -= shape[k];
  }
  EXPECT_EQ(vec(p->x1, 16), expected);
  EXPECT_EQ(vec(p->x2, 16), expected);
  EXPECT_EQ(vec(p->x3, 16), expected);
  EXPECT_EQ(vec(p->x0, 16), std::vector<double>(16, 0.0));
  EXPECT_EQ(vec(p->ext, 16), std::vector<double>(16, 0.0));
  EXPECT_EQ(vec(p->v, 16), vec(h.engine.findTable(kVel)->ftable, 16));
}

TEST(SetupState, CopiedShapeLeavesX3AtZero) {
  ModuleHarness h;
  standardTables(h, 8);
  auto note = h.note();
  XNetArgs args;
  // A positive init with an id that is not negative copies the table over the masses instead of
  // striking, so the table must have one value per mass.
  args.init = kInit;
  args.id = 3;
  PSCSNUX* p = addXscanu(h, *note, args);
  ASSERT_TRUE(note->init());
  const auto shape = vec(h.engine.findTable(kInit)->ftable, 8);
  EXPECT_EQ(vec(p->x0, 8), shape);
  EXPECT_EQ(vec(p->x1, 8), shape);
  EXPECT_EQ(vec(p->x2, 8), shape);
  // This is what tells a copied shape from a strike: a strike fills x3 and leaves x0 at zero, a
  // copy does the reverse.
  EXPECT_EQ(vec(p->x3, 8), std::vector<double>(8, 0.0));
  // The update interval is held in samples, not seconds: 0.01 s at 44100 Hz is 441.
  EXPECT_EQ(p->rate, 0.01 * 44100.0);
  EXPECT_EQ(p->idx, 0);
  EXPECT_EQ(p->exti, 0);
  EXPECT_EQ(p->len, 8);
  EXPECT_EQ(p->m, h.engine.findTable(kMass)->ftable);  // used in place
  EXPECT_EQ(p->c, h.engine.findTable(kCentre)->ftable);
  EXPECT_EQ(p->d, h.engine.findTable(kDamp)->ftable);
}

// Where one strike lands (the second strike is at a place that is not a
// number and lays nothing).
struct StrikeCase {
  int len;
  int flen;
  double pos;
  std::vector<int> masses;  // mass of element k; shorter than flen when elements go unused
};

class StrikePlacement : public ::testing::TestWithParam<StrikeCase> {};

TEST_P(StrikePlacement, LaysEachElementOnItsMass) {
  const StrikeCase& c = GetParam();
  ModuleHarness h;
  standardTables(h, c.len);
  std::vector<double> shape(c.flen);
  // Distinct values from 1 up, so an element on the wrong mass, left out or laid twice changes the
  // sums.
  for (int k = 0; k < c.flen; k++) shape[k] = k + 1.0;
  h.table(kShape, shape);
  auto note = h.note();
  XNetArgs args;
  args.init = -kShape;
  args.il = c.pos;
  args.ir = kNaN;
  PSCSNUX* p = addXscanu(h, *note, args);
  ASSERT_TRUE(note->init());
  std::vector<double> expected(c.len, 0.0);
  // Elements add up where they share a mass. With 16 elements on 4 masses starting at mass 2, that
  // mass gets elements 0, 4, 8 and 12, so 1 + 5 + 9 + 13 = 28.
  for (size_t k = 0; k < c.masses.size(); k++) expected[c.masses[k]] += shape[k];
  EXPECT_EQ(vec(p->x1, c.len), expected);
  EXPECT_EQ(vec(p->x2, c.len), expected);
  EXPECT_EQ(vec(p->x3, c.len), expected);
}

std::vector<int> run(int from, int count, int len) {
  std::vector<int> out;
  // The second modulo brings negative places into range: -132 % 64 is -4 in C++, and adding 64
  // gives mass 60.
  for (int k = 0; k < count; k++) out.push_back(((from + k) % len + len) % len);
  return out;
}

// A strike starts at pos * len - flen / 2, truncated toward zero: 0.5 x 128 - 8 = 56. For
// 0.0234375 the product is 1.5, so the bounds -2.5 and 5.5 become -2 and 5. That leaves seven
// places, from mass 62 round to mass 4, and the last element goes unused.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrikePlacement,
    ::testing::Values(StrikeCase{128, 16, 0.5, run(56, 16, 128)},
                      StrikeCase{64, 8, 0.96875, run(58, 8, 64)},    // 58..63 then 0, 1
                      StrikeCase{64, 8, 0.0234375, run(62, 7, 64)},  // element 7 unused
                      // pos * len = 3 - 2^-51 gives i1 = 0, i2 = 5: still only the four elements
                      StrikeCase{8, 4, std::nextafter(0.375, 0.0), run(0, 4, 8)},
                      StrikeCase{64, 8, 3.0, run(188, 8, 64)},       // far right: modulo
                      StrikeCase{64, 8, -2.0, run(-132, 8, 64)},     // far left: modulo
                      StrikeCase{4, 16, 0.5, run(-6, 16, 4)},        // shape longer than twice the network
                      StrikeCase{64, 8, 1e12, {}},                   // too far: nothing
                      StrikeCase{64, 8, -std::numeric_limits<double>::infinity(), {}},
                      StrikeCase{64, 8, kNaN, {}}));

TEST(SetupOutputTable, NegativeIdStrikesOnceAndBindsTheTable) {
  ModuleHarness h;
  standardTables(h, 8);
  h.table(kOut, std::vector<double>(18, 0.0));  // len + 10 values
  auto note = h.note();
  XNetArgs args;
  args.init = kInit;  // 8 values: struck at 0.5, h = 4, masses 0..7
  args.id = -kOut;
  PSCSNUX* p = addXscanu(h, *note, args);
  ASSERT_TRUE(note->init());
  EXPECT_EQ(p->out, h.engine.findTable(kOut)->ftable);
  EXPECT_EQ(p->id, -kOut);
  const auto shape = vec(h.engine.findTable(kInit)->ftable, 8);
  EXPECT_EQ(vec(p->x1, 8), shape);
  // x3 holds the shape and x0 is zero, so the table was struck even though init is positive: a
  // negative id selects the strike in place of the copy.
  EXPECT_EQ(vec(p->x3, 8), shape);
  EXPECT_EQ(vec(p->x0, 8), std::vector<double>(8, 0.0));
  EXPECT_EQ(p->alive, nullptr);  // never registered

  auto reader = h.note();
  addXscans(h, *reader, 1, 1, kTraj, -kOut);
  EXPECT_FALSE(reader->init());
  // This network is the only one in the engine and stays out of the registry, so the reader is
  // told there is no network at all, not that its id was not found.
  EXPECT_EQ(h.sink.initErrors(), std::vector<std::string>{"xscans: No scan synthesis net specified"});
}

TEST(SetupIds, TruncatedTowardZero) {
  struct Case {
    double id;
    int registered;
    bool struck;
  };
  // The sign is taken from the id as given and the number from its truncated value. So -0.5
  // strikes like a negative id and yet registers as 0, where a reader can find it.
  for (const Case& c : {Case{2.9, 2, false}, Case{-0.5, 0, true}, Case{0.0, 0, false}}) {
    ModuleHarness h;
    standardTables(h, 8);
    h.table(kTraj, {0, 1, 2});
    auto note = h.note();
    XNetArgs args;
    args.init = kInit;
    args.id = c.id;
    PSCSNUX* p = addXscanu(h, *note, args);
    ASSERT_TRUE(note->init());
    EXPECT_EQ(p->id, c.registered);
    // Struck at 0.5 leaves x0 at 0; a copied shape puts the table in x0.
    EXPECT_EQ(p->x0[1] == 0.0, c.struck) << c.id;
    auto reader = h.note();
    PSCSNSX* s = addXscans(h, *reader, 1, 1, kTraj, c.registered);
    // The network's note is still active here, so the look-up by the truncated id has to succeed
    // and return this very network.
    ASSERT_TRUE(reader->init());
    EXPECT_EQ(s->p, p);
  }
}

TEST(SetupGraph, OpensTheGraphOnlyWhenAsked) {
  for (double disp : {0.0, 1.0}) {
    ModuleHarness h;
    standardTables(h, 8);
    auto note = h.note();
    XNetArgs args;
    args.disp = disp;
    PSCSNUX* p = addXscanu(h, *note, args);
    ASSERT_TRUE(note->init());
    if (disp == 0.0) {
      EXPECT_EQ(p->win, nullptr);
      EXPECT_TRUE(h.engine.graphs().empty());
    } else {
      ASSERT_EQ(h.engine.graphs().size(), 1u);
      const auto& g = *h.engine.graphs()[0];
      EXPECT_EQ(g.caption, "Mass displacement");
      EXPECT_EQ(g.label, "Scansynth window");
      EXPECT_EQ(g.points, 8);
      // The graph refers to the network's own x1 and not to a copy, so it shows the positions that
      // the vector holds when it is drawn.
      EXPECT_EQ(static_cast<WINDAT*>(p->win)->fdata, p->x1);
    }
  }
}

SCANSYN_GLOBALS* globals(ModuleHarness& h) {
  // Null until a network has got as far as creating the globals, so callers have to test the
  // result before using it.
  return static_cast<SCANSYN_GLOBALS*>(h.engine.handle()->QueryGlobalVariable(h.engine.handle(), "scansynGlobals"));
}

std::vector<double> window(int len) {
  std::vector<double> w(len, 0.0);
  const double s = 3.141592653589793 / (len - 1);
  // The loop stops before the last element, which stays exactly 0. The sine of the rounded pi is
  // about 1e-16, and its square root, about 1e-8, would not compare equal to zero.
  for (int i = 0; i + 1 < len; i++) w[i] = std::sqrt(std::sin(s * i));
  return w;
}

TEST(SetupWindow, FirstNetworkShapesTheFamilyWindowLongerOnesGetTheirOwn) {
  ModuleHarness h;
  standardTables(h, 3);
  auto first = h.note();
  PSCSNUX* a = addXscanu(h, *first, XNetArgs{});
  ASSERT_TRUE(first->init());
  SCANSYN_GLOBALS* pp = globals(h);
  ASSERT_NE(pp, nullptr);
  // For length 3 the middle element is sqrt(sin(pi / 2)) = 1 between two zeros, simple enough to
  // write out.
  EXPECT_EQ(vec(pp->ewinx, 3), (std::vector<double>{0.0, 1.0, 0.0}));
  EXPECT_EQ(pp->ewinx_len, 3);
  EXPECT_EQ(a->ewin_use, pp->ewinx);
  EXPECT_EQ(pp->ewin, nullptr);  // the dense window is another one

  // Length 2 fits into the window of 3 and shares it, while length 5 does not fit and needs one of
  // its own. In both cases the shared window must stay as the first network left it.
  for (int len : {2, 5}) {
    // A separate range of table numbers, 200 and 500 upward, keeps the tables of the first
    // network, which uses several of them in place, from being replaced by ones of another length.
    standardTables(h, len, 100 * len);
    auto next = h.note();
    XNetArgs args = tablesAt(100 * len);
    // A different id for each length, so that the two networks do not replace one another in the
    // registry.
    args.id = len;
    PSCSNUX* p = addXscanu(h, *next, args);
    ASSERT_TRUE(next->init());
    EXPECT_EQ(vec(pp->ewinx, 3), (std::vector<double>{0.0, 1.0, 0.0}));  // not recomputed
    if (len <= 3) {
      EXPECT_EQ(p->ewin_use, pp->ewinx);
    } else {
      EXPECT_NE(p->ewin_use, pp->ewinx);
      EXPECT_EQ(vec(p->ewin_use, len), window(len));
    }
  }
}


// A node of the xscanu registry, as the module lays it out.
struct XNode {
  // The order and types of these fields have to match the module's node, because registry() casts
  // the raw list pointer to this type.
  int id;
  PSCSNUX* p;
  XNode* next;
};

std::vector<std::pair<int, PSCSNUX*>> registry(ModuleHarness& h) {
  std::vector<std::pair<int, PSCSNUX*>> out;
  SCANSYN_GLOBALS* pp = globals(h);
  // Before the first network is set up there are no globals, which counts as an empty registry.
  if (pp == nullptr) return out;
  // Walks from the head and keeps the list's order, so comparing the result also checks where a
  // node sits and not just that it is there.
  for (auto* q = static_cast<XNode*>(pp->scsnx_list); q != nullptr; q = q->next) out.emplace_back(q->id, q->p);
  return out;
}

TEST(SetupRegistry, NewestFirstReplaceKeepsPlaceNegativeIdsStayOut) {
  ModuleHarness h;
  standardTables(h, 4);
  h.table(kOut, std::vector<double>(4, 0.0));
  // Holds the notes until the test ends, so a network's entry does not change because its note
  // went away.
  std::vector<std::unique_ptr<NoteInstance>> notes;
  auto network = [&](double id) {
    notes.push_back(h.note());
    XNetArgs args;
    args.id = id;
    PSCSNUX* p = addXscanu(h, *notes.back(), args);
    // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a lambda
    // that returns a pointer.
    EXPECT_TRUE(notes.back()->init()) << id;
    return p;
  };
  using Reg = std::vector<std::pair<int, PSCSNUX*>>;
  PSCSNUX* a = network(7);
  PSCSNUX* b = network(3);
  EXPECT_EQ(registry(h), (Reg{{3, b}, {7, a}}));
  // Cleared just before the replacement, so the reports examined below come from that one set-up.
  h.sink.clear();
  PSCSNUX* c = network(7);
  EXPECT_EQ(registry(h), (Reg{{3, b}, {7, c}})) << "the replaced node keeps its place";
  // Replacing an id is silent: only the matrix table's own lines are shown.
  for (const auto& r : h.sink.reports) {
    EXPECT_EQ(r.kind, plovex::ReportKind::Message) << r.text;
    EXPECT_NE(r.text.find(" -> wd"), std::string::npos) << r.text;
  }
  network(-kOut);
  EXPECT_EQ(registry(h), (Reg{{3, b}, {7, c}})) << "a network with an output table is never registered";
  PSCSNUX* d = network(5);
  // A new id goes to the head even after a replacement, whereas 7 stays at the tail although its
  // network is newer than that of 3.
  EXPECT_EQ(registry(h), (Reg{{5, d}, {3, b}, {7, c}}));
  // A reader of id 7 gets the newer network.
  h.table(kTraj, {0, 1});
  notes.push_back(h.note());
  PSCSNSX* s = addXscans(h, *notes.back(), 1, 1, kTraj, 7);
  ASSERT_TRUE(notes.back()->init());
  // The look-up gives the replacement c and not a, though the note of a is still held in notes.
  EXPECT_EQ(s->p, c);
}

}  // namespace
}  // namespace xtest
