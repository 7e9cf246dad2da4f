// Readers of a network whose note has ended touch none of its memory.

#include "XNet.h"

namespace xtest {
namespace {

// Keeps the network and its three readers in separate notes, so a test can end the network while
// the readers go on performing. Both maps name mass 2: xscansmap writes 1.0 to its position and
// velocity, and xscanmap reads them back.
struct LifeRig {
  LifeRig() {
    standardTables(h, 8);
    h.table(kTraj, {0, 3, 5});
    netNote = h.note();
    net = addXscanu(h, *netNote, XNetArgs{});  // id 1
    readers = h.note();
    scan = addXscans(h, *readers, 1, 100, kTraj, 1);
    map = h.add<PSCSNMAPX>(*readers, "xscanmap", {readers->value(), readers->value(), 1.0, 1.0, 1.0, 2.0});
    h.add<PSCSNMAPX>(*readers, "xscansmap", {1.0, 1.0, 1.0, 1.0, 1.0, 2.0});
    // The order matters: readers look the network up by id during their own init, so the network
    // has to be set up first. A constructor can't use ASSERT macros, hence the exception.
    if (!netNote->init() || !readers->init()) throw std::runtime_error("set-up failed");
  }
  // Declared before the notes so that it is destroyed after them.
  ModuleHarness h;
  std::unique_ptr<NoteInstance> netNote, readers;
  PSCSNUX* net = nullptr;
  PSCSNSX* scan = nullptr;
  PSCSNMAPX* map = nullptr;
};

TEST(Lifetime, ReadersGoQuietOnceTheNetworkEnds) {
  LifeRig rig;
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(rig.netNote->perform());
    ASSERT_TRUE(rig.readers->perform());
  }
  EXPECT_EQ(*rig.map->k_pos, 1.0);  // xscansmap's write, read back next period
  rig.netNote->end();
  rig.h.sink.clear();
  // Three more periods, yet the sink must hold one line per opcode: a reader reports the ended
  // network once and then stays silent.
  for (int i = 0; i < 3; i++) ASSERT_TRUE(rig.readers->perform());
  for (int i = 0; i < 32; i++) EXPECT_EQ(rig.scan->a_out[i], 0.0);
  EXPECT_EQ(*rig.map->k_pos, 0.0);
  EXPECT_EQ(*rig.map->k_vel, 0.0);
  rig.h.engine.flushReports();
  EXPECT_EQ(rig.h.sink.messages(), (std::vector<std::string>{"xscans: network 1 has ended; output is silent\n",
                                                             "xscanmap: network 1 has ended; outputs are held at 0\n",
                                                             "xscansmap: network 1 has ended; writes are dropped\n"}));
}

// The expected error is the one for an id that isn't found, not the "No scan synthesis net
// specified" that MapLookup expects where no network was ever set up.
TEST(Lifetime, EndedNetworkIsNoLongerFound) {
  LifeRig rig;
  rig.netNote->end();
  rig.h.sink.clear();
  auto late = rig.h.note();
  addXscans(rig.h, *late, 1, 1, kTraj, 1);
  EXPECT_FALSE(late->init());
  EXPECT_EQ(rig.h.sink.initErrors(), std::vector<std::string>{"Eek ... scan synthesis id was not found"});
}

// Readers are tied to the network they found at init, not to its id. The old ones stay at zero
// even though id 1 names a running network again.
TEST(Lifetime, NewNetworkUnderTheSameIdIsFoundOldReadersStayQuiet) {
  LifeRig rig;
  rig.netNote->end();
  auto again = rig.h.note();
  PSCSNUX* fresh = addXscanu(rig.h, *again, XNetArgs{});
  ASSERT_TRUE(again->init());
  auto reader = rig.h.note();
  PSCSNSX* s = addXscans(rig.h, *reader, 1, 1, kTraj, 1);
  ASSERT_TRUE(reader->init());
  EXPECT_EQ(s->p, fresh);
  ASSERT_TRUE(rig.readers->perform());
  for (int i = 0; i < 32; i++) EXPECT_EQ(rig.scan->a_out[i], 0.0);
}

// Both networks use id 1 and the second takes the id over while the first is still running. Ending
// the first must remove only its own registration; removal by id alone would make the newer
// network impossible to find.
TEST(Lifetime, EndOfAReplacedNetworkLeavesTheNewOneRegistered) {
  LifeRig rig;
  auto second = rig.h.note();
  PSCSNUX* newer = addXscanu(rig.h, *second, XNetArgs{});
  ASSERT_TRUE(second->init());
  rig.netNote->end();
  auto reader = rig.h.note();
  PSCSNSX* s = addXscans(rig.h, *reader, 1, 1, kTraj, 1);
  ASSERT_TRUE(reader->init());
  EXPECT_EQ(s->p, newer);
}

}  // namespace
}  // namespace xtest
