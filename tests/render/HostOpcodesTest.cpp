// The engine's own opcodes, run on an engine without the module.

#include <plovex/engine/Engine.h>
#include <plovex/engine/NoteInstance.h>
#include <plovex/render/HostCatalog.h>
#include <plovex/render/HostOpcodes.h>

#include "Harness.h"

#include <gmock/gmock.h>

#include <cmath>

namespace plovex::render {
namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pointwise;

class HostOpcodes : public ::testing::Test {
 protected:
  HostOpcodes() : engine(EngineOptions{1000.0, 4, "."}), bus(2, 4) {
    engine.appendOpcodes(hostOpcodeRows());
    engine.setUserData(&bus);
    note = std::make_unique<NoteInstance>(engine, "t", 1, 0.0);
  }

  double* add(std::string_view row, std::vector<double> inputs, bool audioOut = true) {
    double* out = audioOut ? note->audio() : note->value();
    std::vector<Arg> args{Arg::of(out)};
    for (double v : inputs) args.push_back(Arg::of(note->value(v)));
    note->add(*engine.findOpcode(row), args);
    return out;
  }

  // Runs `periods` periods and gives the ksmps values of `out` (or its one
  // value, for a control output) of each.
  std::vector<double> run(double* out, int periods, int width = 4) {
    std::vector<double> seen;
    if (note->state() == NoteState::Created) {
      EXPECT_TRUE(note->init());
    }
    for (int p = 0; p < periods; ++p) {
      bus.clear();
      EXPECT_TRUE(note->perform());
      seen.insert(seen.end(), out, out + width);
    }
    return seen;
  }

  Engine engine;
  RenderBus bus;
  std::unique_ptr<NoteInstance> note;
};

TEST_F(HostOpcodes, LinsegDrawsSegmentsAtAudioRateAndHoldsTheLastValue) {
  double* a = add("linseg.a", {0, 0.004, 1, 0.002, 0});
  EXPECT_THAT(run(a, 3), ElementsAre(0, 0.25, 0.5, 0.75, 1, 0.5, 0, 0, 0, 0, 0, 0));
}

TEST_F(HostOpcodes, LineAtControlRateTakesTheValueAtEachPeriodsStart) {
  double* k = add("line.k", {1, 0.008, 3}, false);
  EXPECT_THAT(run(k, 4, 1), ElementsAre(1, 2, 3, 3));
}

TEST_F(HostOpcodes, LinsegSkipsSegmentsOfNoDuration) {
  double* a = add("linseg.a", {5, 0, 1, 0.004, 0});
  EXPECT_THAT(run(a, 2), ElementsAre(1, 0.75, 0.5, 0.25, 0, 0, 0, 0));
}

TEST_F(HostOpcodes, OscilReadsATableAsOneCycleOrASine) {
  engine.setTable(3, {0, 1, 0, -1});
  double* t = add("oscil.a", {2, 250, 3});
  double* s = add("oscil.a", {1, 125});
  double* half = add("oscil.a", {1, 125, 3});
  EXPECT_THAT(run(t, 1), ElementsAre(0, 2, 0, -2));
  EXPECT_THAT(std::vector<double>(s, s + 4), Pointwise(::testing::DoubleNear(1e-15), {0.0, std::sqrt(0.5), 1.0, std::sqrt(0.5)}));
  EXPECT_THAT(std::vector<double>(half, half + 4), ElementsAre(0, 0.5, 1, 0.5));  // linear between table points
  EXPECT_THAT(run(t, 1), ElementsAre(0, 2, 0, -2));
}

TEST_F(HostOpcodes, OscilWithAMissingTableFailsItsSetUp) {
  add("oscil.a", {1, 100, 9});
  EXPECT_FALSE(note->init());
}

TEST_F(HostOpcodes, NoiseIsFixedBySeedAndBoundedByItsAmplitude) {
  double* a = add("noise.a", {0.5, 7});
  double* b = add("noise.a", {0.5, 7});
  double* c = add("noise.a", {0.5, 8});
  EXPECT_TRUE(note->init());
  std::vector<double> va, vb, vc;
  for (int p = 0; p < 50; ++p) {
    ASSERT_TRUE(note->perform());
    va.insert(va.end(), a, a + 4);
    vb.insert(vb.end(), b, b + 4);
    vc.insert(vc.end(), c, c + 4);
  }
  EXPECT_EQ(va, vb);
  EXPECT_NE(va, vc);
  for (double x : va) {
    EXPECT_GE(x, -0.5);
    EXPECT_LT(x, 0.5);
  }
}

TEST_F(HostOpcodes, OutMixesIntoEveryChannelOrIntoLeftAndRight) {
  double* l = add("linseg.a", {1, 1, 1});
  double* r = add("linseg.a", {2, 1, 2});
  note->add(*engine.findOpcode("out.1"), {Arg::of(l)});
  note->add(*engine.findOpcode("out.2"), {Arg::of(l), Arg::of(r)});
  run(l, 1);
  EXPECT_THAT(std::vector<double>(bus.channel(0), bus.channel(0) + 4), ElementsAre(2, 2, 2, 2));
  EXPECT_THAT(std::vector<double>(bus.channel(1), bus.channel(1) + 4), ElementsAre(3, 3, 3, 3));
}

TEST_F(HostOpcodes, ArithmeticAndHoldFollowTheirInputs) {
  double* k = add("line.k", {0, 0.008, 8}, false);  // 0, 4, 8 at the periods' starts
  double* held = note->audio();
  note->add(*engine.findOpcode(kHoldRow), {Arg::of(held), Arg::of(k)});
  double* ksum = note->value();
  note->add(*engine.findOpcode(kArithKRow), {Arg::of(ksum), Arg::of(note->value(2)), Arg::of(k), Arg::of(note->value(0.5))});
  double* prod = note->audio();
  double* ramp = add("linseg.a", {0, 0.008, 8});
  note->add(*engine.findOpcode(kArithARow), {Arg::of(prod), Arg::of(note->value(2)), Arg::of(held), Arg::of(ramp)});
  double* ineg = note->value();
  note->add(*engine.findOpcode(kArithIRow), {Arg::of(ineg), Arg::of(note->value(4)), Arg::of(note->value(3)), Arg::of(note->value(0))});
  EXPECT_TRUE(note->init());
  EXPECT_EQ(*ineg, -3.0);
  std::vector<double> sums, prods;
  for (int p = 0; p < 2; ++p) {
    ASSERT_TRUE(note->perform());
    sums.push_back(*ksum);
    prods.insert(prods.end(), prod, prod + 4);
  }
  EXPECT_THAT(sums, ElementsAre(0, 2));
  EXPECT_THAT(prods, ElementsAre(0, 0, 0, 0, 16, 20, 24, 28));
}

TEST_F(HostOpcodes, PerformWithoutAllocating) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  engine.setTable(3, {0, 1, 0, -1});
  double* a = add("linseg.a", {0, 0.01, 1, 0.01, 0});
  double* k = add("line.k", {0, 0.01, 1}, false);
  double* o = add("oscil.a", {1, 100, 3});
  add("oscil.k", {1, 3}, false);
  add("noise.a", {0.1});
  add("noise.k", {0.1}, false);
  double* held = note->audio();
  note->add(*engine.findOpcode(kHoldRow), {Arg::of(held), Arg::of(k)});
  double* sum = note->audio();
  note->add(*engine.findOpcode(kArithARow), {Arg::of(sum), Arg::of(note->value(0)), Arg::of(a), Arg::of(o)});
  note->add(*engine.findOpcode(kArithKRow), {Arg::of(note->value()), Arg::of(note->value(2)), Arg::of(k), Arg::of(k)});
  note->add(*engine.findOpcode("out.1"), {Arg::of(sum)});
  note->add(*engine.findOpcode("out.2"), {Arg::of(sum), Arg::of(held)});
  ASSERT_TRUE(note->init());
  test::AllocationGuard guard(engine);
  for (int p = 0; p < 20; ++p) ASSERT_TRUE(note->perform());
  EXPECT_EQ(guard.allocations(), 0) << guard.firstOffender();
}

}  // namespace
}  // namespace plovex::render
