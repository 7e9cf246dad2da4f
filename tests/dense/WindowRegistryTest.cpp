// The shared globals, the scanu excitation window and the scanu registry.

#include "DenseRig.h"

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dense;

// Sets up one scanu of len masses under id in a fresh note of the rig.
PSCSNU* network(Rig& rig, std::vector<std::unique_ptr<NoteInstance>>& notes, int len,
                double id) {
  rig.networkTables(len);
  // A negative id needs a table of number -id with len zeros before the set-up: id -9 with 4
  // masses makes table 9 of four zeros.
  if (id < 0) rig.h.table(-static_cast<int>(id), std::vector<double>(static_cast<std::size_t>(len)));
  // The caller's vector owns the note, so it outlives this call. The tests declare the vector
  // after the rig, which destroys the notes before the rig.
  notes.push_back(rig.h.note());
  ScanuArgs a;
  a.id = id;
  PSCSNU* p = rig.scanu(*notes.back(), a);
  // EXPECT rather than ASSERT, because an ASSERT can only return from a function that returns
  // void. A failed set-up is recorded and the pointer is still handed back.
  EXPECT_TRUE(notes.back()->init()) << "set-up of a " << len << "-mass network failed";
  return p;
}

// The test indexes approx by mass, so it must hold len values.
struct WindowCase {
  int len;
  std::vector<double> approx;  // the published values, to four places
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the type.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.len << " masses"; }

class FirstWindow : public ::testing::TestWithParam<WindowCase> {};

// The expected curve is sqrt(sin(pi * i / (len - 1))). With 5 masses, i = 1 gives sqrt(sin(pi /
// 4)) = sqrt(0.7071) = 0.8409, and the middle mass gets 1.
TEST_P(FirstWindow, HalfSineArchUnderASquareRoot) {
  Rig rig;
  std::vector<std::unique_ptr<NoteInstance>> notes;
  const WindowCase& c = GetParam();
  PSCSNU* p = network(rig, notes, c.len, 1);
  SCANSYN_GLOBALS* pp = rig.globals();
  ASSERT_NE(pp, nullptr);
  EXPECT_EQ(p->pp, pp);
  EXPECT_EQ(pp->plovex, rig.h.engine.handle());
  ASSERT_NE(pp->ewin, nullptr);
  EXPECT_EQ(pp->ewin_len, c.len);
  EXPECT_EQ(p->ewin_use, pp->ewin);
  // Two yardsticks are used: the literal table would show a mistake in referenceWindow itself,
  // while the exact comparison would show a drift too small for the table's tolerance, half a unit
  // of the fourth place.
  const std::vector<double> exact = referenceWindow(c.len);
  for (int i = 0; i < c.len; i++) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(pp->ewin[i], c.approx[static_cast<std::size_t>(i)], 5e-5);
    EXPECT_EQ(pp->ewin[i], exact[static_cast<std::size_t>(i)]);
  }
  // The end must be exactly zero. In doubles sin(pi) is about 1.2e-16 and its root about 1.1e-8,
  // which would pass the tolerance above but not this line.
  EXPECT_EQ(pp->ewin[c.len - 1], 0.0);
  EXPECT_EQ(pp->ewin[0], 0.0);
  // The extended family's window is not touched by a scanu set-up.
  EXPECT_EQ(pp->ewinx, nullptr);
}

// Length 2 has end points and no interior. Length 1 makes len - 1 zero, so a plain i / (len - 1)
// would be 0 / 0; its single value must still be 0.
INSTANTIATE_TEST_SUITE_P(
    Lengths, FirstWindow,
    ::testing::Values(WindowCase{5, {0, 0.8409, 1, 0.8409, 0}},
                      WindowCase{9, {0, 0.6186, 0.8409, 0.9612, 1, 0.9612, 0.8409, 0.6186, 0}},
                      WindowCase{3, {0, 1, 0}}, WindowCase{2, {0, 0}}, WindowCase{1, {0}}),
    [](const auto& info) { return "len" + std::to_string(info.param.len); });

TEST(Window, ShorterNetworkReusesTheFirstWindow) {
  Rig rig;
  std::vector<std::unique_ptr<NoteInstance>> notes;
  network(rig, notes, 9, 1);
  double* first = rig.globals()->ewin;
  // Copied before the second set-up, so that a rewrite of the window in place would show in the
  // later comparison.
  const std::vector<double> nine(first, first + 9);
  PSCSNU* q = network(rig, notes, 5, 2);
  EXPECT_EQ(rig.globals()->ewin, first);
  EXPECT_EQ(rig.globals()->ewin_len, 9);
  EXPECT_EQ(q->ewin_use, first);
  // Nine values can be read although q has five masses, because q points at the nine-point window.
  EXPECT_EQ(std::vector<double>(q->ewin_use, q->ewin_use + 9), nine);
  EXPECT_NEAR(q->ewin_use[1], 0.6186, 5e-5);
  // Mass 4 is the last of q's five, yet it gets the peak of the nine-point arch. A window of q's
  // own length would give 0 here and 0.8409 at mass 1.
  EXPECT_EQ(q->ewin_use[4], 1.0);
}

TEST(Window, LongerNetworkGetsAWindowOfItsOwnLength) {
  Rig rig;
  std::vector<std::unique_ptr<NoteInstance>> notes;
  PSCSNU* p = network(rig, notes, 5, 1);
  PSCSNU* q = network(rig, notes, 9, 2);
  SCANSYN_GLOBALS* pp = rig.globals();
  // The shared window keeps its first length and address, so the pointer p took at its set-up
  // still holds; the longer window belongs to q alone.
  EXPECT_EQ(pp->ewin_len, 5);
  EXPECT_EQ(p->ewin_use, pp->ewin);
  ASSERT_NE(q->ewin_use, pp->ewin);
  EXPECT_EQ(std::vector<double>(q->ewin_use, q->ewin_use + 9), referenceWindow(9));
  EXPECT_EQ(std::vector<double>(pp->ewin, pp->ewin + 5), referenceWindow(5));
}

TEST(Window, FamiliesKeepSeparateWindows) {
  Rig rig;
  std::vector<std::unique_ptr<NoteInstance>> notes;
  network(rig, notes, 5, 1);
  rig.networkTables(3);
  notes.push_back(rig.h.note());
  // The arguments are positional, in the order of the xscanu signature. The last one is the id, 1,
  // the same as that of the scanu above, so equal ids do not make the families share a window
  // either.
  rig.h.add<PSCSNUX>(*notes.back(), "xscanu",
                     {double(kInit), 0.01, double(kVel), double(kMass), double(kStiff),
                      double(kCentre), double(kDamp), 1.0, 0.0, 0.0, 0.0, 0.25, 0.75, 0.5, 0.0,
                      notes.back()->audio(), 0.0, 1.0});
  ASSERT_TRUE(notes.back()->init());
  SCANSYN_GLOBALS* pp = rig.globals();
  ASSERT_NE(pp->ewinx, nullptr);
  EXPECT_EQ(std::vector<double>(pp->ewinx, pp->ewinx + 3), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(std::vector<double>(pp->ewin, pp->ewin + 5), referenceWindow(5));
}

// The network that a scans of id finds.
PSCSNU* reader(Rig& rig, std::vector<std::unique_ptr<NoteInstance>>& notes, double id) {
  // Positions 0 to 3 cover the four-mass networks that the callers set up.
  rig.trajectory({0, 1, 2, 3});
  notes.push_back(rig.h.note());
  ScansArgs s;
  s.id = id;
  PSCSNS* r = rig.scans(*notes.back(), s);
  EXPECT_TRUE(notes.back()->init());
  // The scanner gets its network during init, so p is read only after that.
  return r->p;
}

TEST(Registry, NewestFirstAndReplaceKeepsPlace) {
  Rig rig;
  std::vector<std::unique_ptr<NoteInstance>> notes;
  PSCSNU* a = network(rig, notes, 4, 7);
  PSCSNU* b = network(rig, notes, 4, 3);
  // Drops what the first two set-ups may have reported, leaving the emptiness check below to judge
  // the replacement alone.
  rig.h.sink.clear();
  PSCSNU* c = network(rig, notes, 4, 7);
  using Reg = std::vector<std::pair<int, PSCSNU*>>;
  // After two set-ups the list is 3, 7. Setting up 7 again swaps the pointer in its existing
  // entry; a removal and fresh insertion would give 7, 3.
  EXPECT_EQ(rig.registry(), (Reg{{3, b}, {7, c}}));
  EXPECT_NE(a, c);
  EXPECT_TRUE(rig.h.sink.reports.empty()) << "replacing an id is silent";
  // A reader of id 7 gets the newer network.
  EXPECT_EQ(reader(rig, notes, 7), c);
}

// Set-up and look-up both cut the fraction off: 2.9 registers as 2, and 2.5 looks for 2. Rounding
// at set-up would have made it 3.
TEST(Registry, IdsTruncateTowardZero) {
  Rig rig;
  std::vector<std::unique_ptr<NoteInstance>> notes;
  PSCSNU* p = network(rig, notes, 4, 2.9);
  EXPECT_EQ(p->id, 2);
  EXPECT_EQ(reader(rig, notes, 2.5), p);
}

TEST(Registry, FamiliesAreSeparate) {
  Rig rig;
  std::vector<std::unique_ptr<NoteInstance>> notes;
  PSCSNU* dense = network(rig, notes, 4, 7);
  rig.trajectory({0, 1});
  // An extended reader does not find a scanu network.
  notes.push_back(rig.h.note());
  rig.h.add<PSCSNSX>(*notes.back(), "xscans", {notes.back()->audio(), 1.0, 0.0, double(kTraj), 7.0, Omit{}});
  EXPECT_FALSE(notes.back()->init());
  // This is the message for an empty list, not the one for an unknown id: the scanu network does
  // not count as an entry for the extended family at all.
  EXPECT_EQ(rig.h.sink.initErrors(),
            (std::vector<std::string>{"xscans: No scan synthesis net specified"}));
  // With an xscanu of the same id, each family's reader finds its own.
  notes.push_back(rig.h.note());
  auto* ext = rig.h.add<PSCSNUX>(*notes.back(), "xscanu",
                                 {double(kInit), 0.01, double(kVel), double(kMass), double(kStiff),
                                  double(kCentre), double(kDamp), 1.0, 0.0, 0.0, 0.0, 0.25, 0.75,
                                  0.5, 0.0, notes.back()->audio(), 0.0, 7.0});
  ASSERT_TRUE(notes.back()->init());
  notes.push_back(rig.h.note());
  auto* xr = rig.h.add<PSCSNSX>(*notes.back(), "xscans", {notes.back()->audio(), 1.0, 0.0, double(kTraj), 7.0, Omit{}});
  ScansArgs s;
  s.id = 7;
  PSCSNS* dr = rig.scans(*notes.back(), s);
  ASSERT_TRUE(notes.back()->init());
  EXPECT_EQ(xr->p, ext);
  EXPECT_EQ(dr->p, dense);
  // Setting up the xscanu added nothing to the scanu list.
  EXPECT_EQ(rig.registry().size(), 1u);
}

struct LookupCase {
  const char* name;
  std::vector<double> registered;  // ids of scanu networks set up first
  double wanted;
  const char* message;
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class FailedLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FailedLookup, EndsTheRunWithTheRegistryMessage) {
  Rig rig;
  std::vector<std::unique_ptr<NoteInstance>> notes;
  // Networks are set up in the listed order, each in its own note, before the scanner is added.
  for (double id : GetParam().registered) network(rig, notes, 4, id);
  rig.trajectory({0, 1});
  notes.push_back(rig.h.note());
  ScansArgs s;
  s.id = GetParam().wanted;
  PSCSNS* r = rig.scans(*notes.back(), s);
  // Unlike xscans, whose failed look-up makes init return false, a failed look-up here aborts the
  // run, so abortText stands where other tests call init.
  EXPECT_EQ(abortText(*notes.back()), GetParam().message);
  // The run ended inside the look-up: the scanner was never set up.
  EXPECT_EQ(r->p, nullptr);
  // Still null because the look-up comes before the scanner's own memory is allocated.
  EXPECT_EQ(r->aux_t.auxp, nullptr);
  EXPECT_EQ(rig.h.sink.texts(plovex::ReportKind::Fatal),
            (std::vector<std::string>{GetParam().message}));
  // The look-up created the globals on its way.
  EXPECT_NE(rig.globals(), nullptr);
}

// Which message appears depends on whether the list has entries. A network with id -9 is set up
// but not listed, so looking for -9 meets an empty list; with 0 and 3 listed, -1 is merely not
// found.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedLookup,
    ::testing::Values(
        LookupCase{"EmptyList", {}, 1, "scans: No scan synthesis net specified"},
        LookupCase{"UnknownId", {1, 2}, 4, "Eek ... scan synthesis id was not found"},
        LookupCase{"NegativeIdNeverRegistered", {-9}, -9, "scans: No scan synthesis net specified"},
        LookupCase{"NegativeIdAmongOthers", {0, 3}, -1, "Eek ... scan synthesis id was not found"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
