// xscanmap and xscansmap: one mass's position and velocity at control rate.

#include "XNet.h"

#include <cmath>
#include <limits>

namespace xtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kLen = 8;

// Two samples per period at 1024 Hz make one period last 2/1024 s, the same as the update rate
// given below.
struct MapRig {
  MapRig() : h(plovex::EngineOptions{.sampleRate = 1024.0, .ksmps = 2}) {
    standardTables(h, kLen);
    netNote = h.note();
    XNetArgs args;
    args.rate = 2.0 / 1024.0;  // one update per period from the second period on
    args.id = 1;
    net = addXscanu(h, *netNote, args);
    if (!netNote->init()) throw std::runtime_error("network set-up failed");
    // Written after init, which would otherwise set its own values. Masses differ from each other,
    // x0 running from 10 to 17 and v from 0 down to -3.5, so using the wrong mass shows up.
    for (int i = 0; i < kLen; i++) net->x0[i] = 10.0 + i, net->v[i] = -0.5 * i;
    readers = h.note();
  }
  // Outputs start at 99, a value no scaled read in these tests produces, so an untouched output
  // can be told from one set to 0.
  PSCSNMAPX* map(double pamp, double vamp, A which) {
    return h.add<PSCSNMAPX>(*readers, "xscanmap", {readers->value(99), readers->value(99), 1.0, pamp, vamp, which});
  }
  PSCSNMAPX* smap(double pos, double vel, double pamp, double vamp, A which) {
    return h.add<PSCSNMAPX>(*readers, "xscansmap", {pos, vel, 1.0, pamp, vamp, which});
  }
  ModuleHarness h;
  std::unique_ptr<NoteInstance> netNote, readers;
  PSCSNUX* net = nullptr;
};

struct WhichCase {
  A which;
  int mass;  // -1: names no mass
};

// A fraction is cut toward zero, so 2.7 names mass 2 and -0.5 still names mass 0. With eight
// masses, 7 is the last valid index and 8 the first refused. 1e12 doesn't fit an int and must name
// no mass rather than wrap round to one, while NaN and an omitted input both fall back to mass 0.
const std::vector<WhichCase> kWhich = {{Omit{}, 0}, {0.0, 0},  {2.7, 2},     {-0.5, 0}, {7.0, 7},
                                       {8.0, -1},   {-1.0, -1}, {1e12, -1}, {kNaN, 0}};

// The network note isn't performed here, so x0 and v keep the rig's values and can be compared
// exactly.
TEST(MapRead, ScaledPositionAndVelocityOfTheNamedMass) {
  for (const WhichCase& c : kWhich) {
    for (auto [pamp, vamp] : {std::pair{1.0, 1.0}, std::pair{2.5, -4.0}}) {
      MapRig rig;
      PSCSNMAPX* m = rig.map(pamp, vamp, c.which);
      ASSERT_TRUE(rig.readers->init());
      EXPECT_EQ(m->p, rig.net);
      ASSERT_TRUE(rig.readers->perform());
      if (c.mass < 0) {
        EXPECT_EQ(*m->k_pos, 99.0);  // untouched
        EXPECT_EQ(*m->k_vel, 99.0);
      } else {
        EXPECT_EQ(*m->k_pos, rig.net->x0[c.mass] * pamp);
        EXPECT_EQ(*m->k_vel, rig.net->v[c.mass] * vamp);
      }
    }
  }
}

TEST(MapWrite, StoresTheValuesDividedByTheScales) {
  for (const WhichCase& c : kWhich) {
    for (auto [pamp, vamp] : {std::pair{1.0, 1.0}, std::pair{2.5, -4.0}}) {
      MapRig rig;
      rig.smap(3.25, -1.75, pamp, vamp, c.which);
      ASSERT_TRUE(rig.readers->init());
      // Copies taken before the write show that the other masses keep their values. When the case
      // names no mass, c.mass is -1, matches no index, and the whole network has to be unchanged.
      // With scales 2.5 and -4, the named mass gets 3.25 / 2.5 = 1.3 and -1.75 / -4 = 0.4375.
      const auto x0 = vec(rig.net->x0, kLen), v = vec(rig.net->v, kLen);
      ASSERT_TRUE(rig.readers->perform());
      for (int i = 0; i < kLen; i++) {
        EXPECT_EQ(rig.net->x0[i], i == c.mass ? 3.25 / pamp : x0[i]);
        EXPECT_EQ(rig.net->v[i], i == c.mass ? -1.75 / vamp : v[i]);
      }
    }
  }
}

// Mass 3 goes out as 13 * 0.375 = 4.875 and -1.5 * 12 = -18, and division by the same scales
// brings back 13 and -1.5. The comparison allows for rounding. The reader is added first, so the
// writer gets this period's outputs and not the initial 99s.
TEST(MapWrite, UndoesTheReadScaling) {
  MapRig rig;
  PSCSNMAPX* m = rig.map(0.375, 12.0, 3.0);
  // xscansmap takes its values from xscanmap's outputs.
  rig.h.add<PSCSNMAPX>(*rig.readers, "xscansmap", {m->k_pos, m->k_vel, 1.0, 0.375, 12.0, 3.0});
  ASSERT_TRUE(rig.readers->init());
  const double x0 = rig.net->x0[3], v = rig.net->v[3];
  ASSERT_TRUE(rig.readers->perform());
  EXPECT_DOUBLE_EQ(rig.net->x0[3], x0);
  EXPECT_DOUBLE_EQ(rig.net->v[3], v);
}

// The division isn't guarded: 1 / 0 stores infinity as the position and 0 / 0 stores NaN as the
// velocity.
TEST(MapWrite, ZeroScaleStoresTheQuotient) {
  MapRig rig;
  rig.smap(1.0, 0.0, 0.0, 0.0, 1.0);
  ASSERT_TRUE(rig.readers->init());
  ASSERT_TRUE(rig.readers->perform());
  EXPECT_EQ(rig.net->x0[1], std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(rig.net->v[1]));
}

TEST(MapWrite, WrittenValuesAreWhereTheNextUpdateStarts) {
  // No forces at all: the update adds v to x0 and copies it into x1.
  MapRig rig;
  *rig.net->k_f = 0.0;
  *rig.net->k_c = 0.0;
  *rig.net->k_d = 0.0;
  rig.smap(2.0, 0.25, 1.0, 1.0, 5.0);
  ASSERT_TRUE(rig.readers->init());
  ASSERT_TRUE(rig.netNote->perform());  // samples 0 and 1: no update yet
  // The write has to come before the network's update. Each round puts x0 back to 2, and the
  // update makes it 2 + 0.25 = 2.25, so all three rounds end with the same numbers. Without the
  // repeated write, x0 would move on to 2.5.
  for (int period = 0; period < 3; period++) {
    ASSERT_TRUE(rig.readers->perform());
    ASSERT_TRUE(rig.netNote->perform());
    EXPECT_EQ(rig.net->v[5], 0.25);
    EXPECT_EQ(rig.net->x0[5], 2.25);
    EXPECT_EQ(rig.net->x1[5], 2.25);
  }
}

// Two failures are told apart: no network at all, and a network with id 1 while the opcode asks
// for id 2. Either way the opcode's network pointer must stay null.
TEST(MapLookup, FailsThroughInitError) {
  struct Case {
    bool anyNetwork;
    const char* error;
  };
  for (const char* op : {"xscanmap", "xscansmap"}) {
    for (const Case& c : {Case{false, "xscans: No scan synthesis net specified"},
                          Case{true, "Eek ... scan synthesis id was not found"}}) {
      ModuleHarness h;
      standardTables(h, kLen);
      std::unique_ptr<NoteInstance> netNote;
      if (c.anyNetwork) {
        netNote = h.note();
        addXscanu(h, *netNote, XNetArgs{});  // id 1
        ASSERT_TRUE(netNote->init());
      }
      h.sink.clear();
      auto reader = h.note();
      PSCSNMAPX* m = h.add<PSCSNMAPX>(*reader, op, {reader->value(), reader->value(), 2.0, 1.0, 1.0});
      {
        InitErrorReturns substitute(h.engine.handle(), 7);  // the set-up gives InitError's own status
        // Calls the set-up function straight from the opcode's row because the note's init only
        // says whether it succeeded, not which status came back.
        EXPECT_EQ(h.engine.findOpcode(op)->iopadr(h.engine.handle(), m), 7);
      }
      EXPECT_EQ(h.sink.initErrors(), std::vector<std::string>{c.error}) << op;
      EXPECT_EQ(m->p, nullptr);
    }
  }
}

}  // namespace
}  // namespace xtest
