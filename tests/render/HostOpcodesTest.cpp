// The engine's own opcodes, run on an engine without the module.

#include <plovex/engine/Engine.h>
#include <plovex/engine/NoteInstance.h>
#include <plovex/patch/HostCatalog.h>
#include <plovex/perform/HostOpcodes.h>

#include "Harness.h"
#include "OpcodeFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <optional>

namespace plovex::render {
namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pointwise;

class HostOpcodes : public OpcodeFixture {
 protected:
  HostOpcodes() : OpcodeFixture(2, 0) {}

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

// A period longer than the runs oscil takes its phases in gives, bit for
// bit, what the same oscil gives a sample at a time: a long table, a short
// one whose last value (whose neighbour is the first) is read often, a
// table of one value, and the sine.
TEST(OscilRuns, ALongPeriodGivesTheSamplesOfOneSamplePeriods) {
  struct Case {
    bool table;
    std::size_t size;
    double freq;
  };
  for (const Case c : {Case{true, 1001, 1234.5}, Case{true, 4, 13230.0}, Case{true, 1, 440.0}, Case{false, 0, 1234.5}}) {
    SCOPED_TRACE(std::to_string(c.size) + " values at " + std::to_string(c.freq) + " Hz");
    const bool table = c.table;
    std::vector<std::vector<double>> got;
    for (const int ksmps : {150, 1}) {
      Engine engine(EngineOptions{44100.0, ksmps, "."});
      RenderBus bus(1, ksmps);
      engine.appendOpcodes(hostOpcodeRows());
      engine.setUserData(&bus);
      std::vector<double> wave(table ? c.size : 1);
      for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = std::sin(0.0063 * double(i * i) + 0.5);
      engine.setTable(3, wave);
      NoteInstance note(engine, "t", 1, 0.0);
      double* out = note.audio();
      note.add(*engine.findOpcode("oscil.a"), {Arg::of(out), Arg::of(note.value(0.7)), Arg::of(note.value(c.freq)),
                                               table ? Arg::of(note.value(3)) : Arg::omitted()});
      ASSERT_TRUE(note.init());
      std::vector<double> samples;
      for (int done = 0; done < 300; done += ksmps) {
        ASSERT_TRUE(note.perform());
        samples.insert(samples.end(), out, out + ksmps);
      }
      got.push_back(samples);
    }
    ASSERT_EQ(got[0].size(), got[1].size());
    for (std::size_t i = 0; i < got[0].size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[0][i]), std::bit_cast<std::uint64_t>(got[1][i])) << i;
  }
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

// dcblock's output, sample by sample, for an input of the linseg `segments`
// and a cut-off (nullopt: omitted).
class DcBlock : public HostOpcodes {
 protected:
  std::vector<double> filter(std::vector<double> segments, std::optional<double> cutoff, int periods) {
    double* in = add("linseg.a", std::move(segments));
    double* out = note->audio();
    note->add(*engine.findOpcode("dcblock"),
              {Arg::of(out), Arg::of(in), cutoff ? Arg::of(note->value(*cutoff)) : Arg::omitted()});
    return run(out, periods);
  }
};

// y[n] = g (x[n] - x[n-1]) + r y[n-1] with r = exp(-2 pi fc / sr) and
// g = (1 + r) / 2, from rest, computed here again.
TEST_F(DcBlock, FollowsItsRecurrenceBitForBit) {
  const std::vector<double> y = filter({0, 0.01, 1, 0.01, -0.5}, 50.0, 8);
  const double r = std::exp(-6.283185307179586 * 50.0 / 1000.0), g = 0.5 * (1.0 + r);
  double x1 = 0, y1 = 0;
  for (std::size_t n = 0; n < y.size(); ++n) {
    const double x = n < 10 ? n * 0.1 : n < 20 ? 1.0 - 0.15 * static_cast<double>(n - 10) : -0.5;
    const double expected = g * (x - x1) + r * y1;
    EXPECT_NEAR(y[n], expected, 1e-12) << n;
    x1 = x;
    y1 = y[n];
  }
}

// A constant dies away (a step of 1 falls below 1e-6 within 0.2 s at 20 Hz);
// every cut-off that is not a number below half the sample rate is 20 Hz.
TEST_F(DcBlock, TakesAwayAConstantAndFallsBackToTwentyHertz) {
  const std::vector<double> twenty = filter({1, 1, 1}, 20.0, 60);
  EXPECT_DOUBLE_EQ(twenty[0], 0.5 * (1.0 + std::exp(-6.283185307179586 * 20.0 / 1000.0)));
  EXPECT_LT(std::fabs(twenty.back()), 1e-6);
  for (const std::optional<double> cutoff : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-5.0},
                                             std::optional<double>{500.0}, std::optional<double>{NAN}}) {
    note = std::make_unique<NoteInstance>(engine, "t", 1, 0.0);
    EXPECT_EQ(filter({1, 1, 1}, cutoff, 60), twenty) << (cutoff ? *cutoff : -1);
  }
}

// At the cut-off a sine comes out 3 dB down, an octave below about 7 dB, far
// above it unchanged.
TEST(DcBlockGain, IsThreeDecibelsDownAtTheCutOff) {
  struct Case {
    double freq;
    double gain;  // |H| of the one-pole at 44100 Hz with fc = 20 Hz
  };
  for (const Case& c : {Case{20.0, std::sqrt(0.5)}, Case{10.0, 0.447}, Case{1000.0, 1.0}}) {
    Engine engine(EngineOptions{44100.0, 32, "."});
    engine.appendOpcodes(hostOpcodeRows());
    RenderBus bus(1, 32);
    engine.setUserData(&bus);
    NoteInstance note(engine, "t", 1, 0.0);
    double* sine = note.audio();
    note.add(*engine.findOpcode("oscil.a"), {Arg::of(sine), Arg::of(note.value(1.0)), Arg::of(note.value(c.freq)), Arg::omitted()});
    double* out = note.audio();
    note.add(*engine.findOpcode("dcblock"), {Arg::of(out), Arg::of(sine), Arg::of(note.value(20.0))});
    ASSERT_TRUE(note.init());
    double peak = 0;
    for (int p = 0; p < 44100 * 3 / 32; ++p) {  // 3 s; the last second measured
      ASSERT_TRUE(note.perform());
      if (p >= 44100 * 2 / 32)
        for (int n = 0; n < 32; ++n) peak = std::max(peak, std::fabs(out[n]));
    }
    EXPECT_NEAR(peak, c.gain, 0.01) << c.freq << " Hz";
  }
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
  note->add(*engine.findOpcode("dcblock"), {Arg::of(note->audio()), Arg::of(sum), Arg::omitted()});
  ASSERT_TRUE(note->init());
  test::AllocationGuard guard(engine);
  for (int p = 0; p < 20; ++p) ASSERT_TRUE(note->perform());
  EXPECT_EQ(guard.allocations(), 0) << guard.firstOffender();
}

}  // namespace
}  // namespace plovex::render
