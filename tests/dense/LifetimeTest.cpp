// A network whose note ends before its readers': the registry retires it and
// its scanners fall silent without touching the freed record.

#include "DenseRig.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace dense;

// Keeps network and scanner in separate notes, so either can end while the other still performs.
class Lifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.networkTables(6);
    // Shape and velocity are non-zero so that the network is audible; from rest, the silence
    // checks could pass for nothing.
    rig.h.table(kInit, {0.5, 1.0, -1.0, 0.25, 2.0, -0.5});
    rig.h.table(kVel, std::vector<double>(6, 0.01));
    rig.trajectory({0, 1, 2, 3, 4, 5});
  }

  // The caller holds the network through the returned note: ending or destroying that note ends
  // the network, after which the pointer left in rec must not be followed.
  std::unique_ptr<NoteInstance> network(double id, PSCSNU** rec = nullptr) {
    auto note = rig.h.note("network");
    ScanuArgs a;
    a.id = id;
    PSCSNU* p = rig.scanu(*note, a);
    EXPECT_TRUE(note->init());
    if (rec != nullptr) *rec = p;
    return note;
  }

  // The id is looked up during set-up, so the network must already be registered when this is
  // called.
  std::unique_ptr<NoteInstance> scanner(double id, PSCSNS** rec) {
    auto note = rig.h.note("scanner");
    ScansArgs a;
    a.id = id;
    a.freq = 441.0;
    *rec = rig.scans(*note, a);
    EXPECT_TRUE(note->init());
    return note;
  }

  // Compares with exact zero, since a fading signal would not count as silence; n must not exceed
  // the control period.
  static bool silent(const PSCSNS* s, int n) {
    return std::all_of(s->a_out, s->a_out + n, [](double v) { return v == 0.0; });
  }

  // Messages of one text, repeats folded into a count by the engine
  // included: a scanner that said it every period would count every time.
  long endedMessages(const std::string& text) {
    rig.h.engine.flushReports();
    return reportCount(rig.h.sink, text);
  }

  Rig rig;
};

TEST_F(Lifetime, ScannerFallsSilentOnceItsNetworkEnds) {
  PSCSNU* net = nullptr;
  auto netNote = network(1, &net);
  PSCSNS* s = nullptr;
  auto scanNote = scanner(1, &s);
  const int n = rig.h.engine.handle()->ksmps;
  for (int k = 0; k < 4; k++) {
    ASSERT_TRUE(netNote->perform());
    ASSERT_TRUE(scanNote->perform());
  }
  // Proves the scanner was sounding before the end, without which the silence below would mean
  // little.
  EXPECT_FALSE(silent(s, n));
  netNote->end();
  // The entry stays in the registry with a null record; it is not removed.
  EXPECT_EQ(rig.registry(), (std::vector<std::pair<int, PSCSNU*>>{{1, nullptr}}));
  for (int k = 0; k < 5; k++) {
    ASSERT_TRUE(scanNote->perform());
    EXPECT_TRUE(silent(s, n)) << "period " << k;
  }
  // Five silent periods give one message, not five.
  EXPECT_EQ(endedMessages("scans: network 1 has ended; output is silent\n"), 1);
}

// A scanner set up after its network's note ended.
std::string lateLookup(Rig& rig, double id) {
  // Gives the text of the set-up error, or an empty string when the network was found.
  auto note = rig.h.note("late scanner");
  ScansArgs a;
  a.id = id;
  rig.scans(*note, a);
  return abortText(*note);
}

TEST_F(Lifetime, RetiredIdIsNotHandedOut) {
  auto netNote = network(1);
  auto other = network(2);
  netNote.reset();  // the note ends
  EXPECT_EQ(lateLookup(rig, 1), "Eek ... scan synthesis id was not found");
  EXPECT_EQ(lateLookup(rig, 2), "") << "the other network is still there";
}

TEST_F(Lifetime, OnlyRetiredEntriesLeftIsNotFoundRatherThanEmpty) {
  // The note is a temporary, so nothing but the retired entry for 3 is left when the lookup runs.
  network(3)->end();
  EXPECT_EQ(lateLookup(rig, 3), "Eek ... scan synthesis id was not found");
}

TEST_F(Lifetime, ANewNetworkTakesTheRetiredIdInPlace) {
  auto first = network(1);
  auto second = network(2);
  first->end();
  PSCSNU* again = nullptr;
  auto third = network(1, &again);
  // This pointer comes from the registry itself, so the comparison below checks only id and
  // position for network 2, but id, position and record for network 1.
  PSCSNU* two = rig.registry().front().second;
  EXPECT_EQ(rig.registry(), (std::vector<std::pair<int, PSCSNU*>>{{2, two}, {1, again}}));
  PSCSNS* s = nullptr;
  auto scanNote = scanner(1, &s);
  EXPECT_EQ(s->p, again);
}

TEST_F(Lifetime, EndOfAReplacedNetworkLeavesItsSuccessorRegistered) {
  PSCSNU* old = nullptr;
  auto oldNote = network(1, &old);
  PSCSNS* oldReader = nullptr;
  auto oldScan = scanner(1, &oldReader);
  PSCSNU* fresh = nullptr;
  // The second network takes id 1 while the first is still running, so the entry already points to
  // fresh when oldNote ends.
  auto freshNote = network(1, &fresh);
  PSCSNS* freshReader = nullptr;
  auto freshScan = scanner(1, &freshReader);
  EXPECT_EQ(freshReader->p, fresh);
  oldNote->end();
  EXPECT_EQ(rig.registry(), (std::vector<std::pair<int, PSCSNU*>>{{1, fresh}}));
  const int n = rig.h.engine.handle()->ksmps;
  for (int k = 0; k < 3; k++) {
    ASSERT_TRUE(freshNote->perform());
    ASSERT_TRUE(oldScan->perform());
    ASSERT_TRUE(freshScan->perform());
    // Each reader stays with the network it found at set-up: the old one goes quiet and is not
    // moved to the successor with the same id.
    EXPECT_TRUE(silent(oldReader, n));
    EXPECT_FALSE(silent(freshReader, n));
  }
  EXPECT_EQ(endedMessages("scans: network 1 has ended; output is silent\n"), 1);
}

}  // namespace
