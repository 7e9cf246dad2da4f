// The opcodes around a network, measured as a listener's meter would:
// the filters' gains at their cut-off and centre against the textbook
// responses, constant power across the pan, the delay to the sample, the
// reverb's T60, and the conversions.

#include <plovex/patch/HostCatalog.h>

#include "Harness.h"
#include "OpcodeFixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <numeric>

namespace plovex::render {
namespace {

constexpr double kRate = 48000;
constexpr int kKsmps = 32;

class Around : public OpcodeFixture {
 protected:
  Around() : OpcodeFixture(2, 0, kRate, kKsmps) {}

  // `seconds` of the output, period by period, with `in` given each period
  // the samples of `signal` (n counted from 0).
  template <class Signal>
  std::vector<double> run(double* in, double* out, double seconds, Signal signal) {
    std::vector<double> seen;
    EXPECT_TRUE(note->init());
    const auto periods = static_cast<int>(seconds * kRate / kKsmps);
    for (int p = 0; p < periods; ++p) {
      for (int n = 0; n < kKsmps; ++n) in[n] = signal(p * kKsmps + n);
      bus.clear();
      EXPECT_TRUE(note->perform());
      seen.insert(seen.end(), out, out + kKsmps);
    }
    return seen;
  }

  // The gain of a filter row for a sine of `hz`: the peak over the last half
  // of 1 s.
  double gain(const char* row, double fc, double q, double hz) {
    note = std::make_unique<NoteInstance>(engine, "t", 1, 0.0);
    double* in = note->audio();
    double* out = note->audio();
    note->add(*engine.findOpcode(row), {Arg::of(out), Arg::of(in), Arg::of(note->value(fc)), Arg::of(note->value(q))});
    const auto y = run(in, out, 1.0, [hz](int n) { return std::sin(2 * M_PI * hz * n / kRate); });
    double peak = 0;
    for (std::size_t i = y.size() / 2; i < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
    return peak;
  }
};

TEST_F(Around, LowpassIsThreeDecibelsDownAtItsCutOffAndPeaksAtItsQ) {
  EXPECT_NEAR(gain("lowpass", 1000, std::sqrt(0.5), 1000), std::sqrt(0.5), 0.002);  // -3 dB
  EXPECT_NEAR(gain("lowpass", 1000, std::sqrt(0.5), 50), 1.0, 0.002);
  EXPECT_NEAR(gain("lowpass", 1000, std::sqrt(0.5), 8000), 1.0 / 64, 0.004);  // 12 dB an octave, three octaves
  EXPECT_NEAR(gain("lowpass", 1000, 4, 1000), 4.0, 0.01);                     // the resonance: +12 dB at Q 4
  EXPECT_LT(gain("lowpass", 1000, 4, 2000), 0.5);
}

TEST_F(Around, BandpassPassesItsCentreAndIsThreeDecibelsDownAtTheBandsEdges) {
  const double fc = 1000, q = 2;
  EXPECT_NEAR(gain("bandpass", fc, q, fc), 1.0, 0.002);
  // The edges of a band fc / q wide, geometric about fc.
  const double half = 1.0 / (2 * q), root = std::sqrt(1 + half * half);
  EXPECT_NEAR(gain("bandpass", fc, q, fc * (root + half)), std::sqrt(0.5), 0.003);
  EXPECT_NEAR(gain("bandpass", fc, q, fc * (root - half)), std::sqrt(0.5), 0.003);
}

TEST_F(Around, OutpanKeepsThePowerConstantAcrossThePositions) {
  for (double pos : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0}) {
    note = std::make_unique<NoteInstance>(engine, "t", 1, 0.0);
    double* in = note->audio();
    note->add(*engine.findOpcode("outpan"), {Arg::of(in), Arg::of(note->value(pos))});
    run(in, in, kKsmps / kRate, [](int) { return 1.0; });
    const double l = bus.channel(0)[0], r = bus.channel(1)[0];
    EXPECT_NEAR(l * l + r * r, 1.0, 1e-15) << pos;
    EXPECT_NEAR(r / std::hypot(l, r), std::sin(pos * M_PI / 2), 1e-15) << pos;
  }
}

TEST_F(Around, DelayMovesTheSoundByItsTimeToTheSample) {
  double* in = note->audio();
  double* out = note->audio();
  note->add(*engine.findOpcode("delay"), {Arg::of(out), Arg::of(in), Arg::of(note->value(0.01))});
  const auto y = run(in, out, 0.02, [](int n) { return n == 3 ? 1.0 : 0.0; });
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_EQ(y[i], i == 3 + 480 ? 1.0 : 0.0) << i;
}

// The reverb's tail, by Schroeder's backward integration of its impulse
// response, falls from -5 to -35 dB at the rate of its T60.
TEST_F(Around, ReverbFallsSixtyDecibelsInItsT60) {
  for (double t60 : {0.5, 1.5}) {
    note = std::make_unique<NoteInstance>(engine, "t", 1, 0.0);
    double* in = note->audio();
    double* out = note->audio();
    note->add(*engine.findOpcode("reverb"), {Arg::of(out), Arg::of(in), Arg::of(note->value(t60))});
    const auto h = run(in, out, 2.5 * t60, [](int n) { return n == 0 ? 1.0 : 0.0; });
    std::vector<double> energy(h.size() + 1, 0.0);
    for (std::size_t i = h.size(); i-- > 0;) energy[i] = energy[i + 1] + h[i] * h[i];
    const auto at = [&](double db) {
      std::size_t i = 0;
      while (i < h.size() && 10 * std::log10(energy[i] / energy[0]) > db) ++i;
      return static_cast<double>(i) / kRate;
    };
    const double measured = 60.0 / 30.0 * (at(-35) - at(-5));
    EXPECT_NEAR(measured, t60, 0.1 * t60) << t60;
  }
}

TEST_F(Around, TimesOutOfRangeFailTheSetUp) {
  double* in = note->audio();
  note->add(*engine.findOpcode("delay"), {Arg::of(note->audio()), Arg::of(in), Arg::of(note->value(-1))});
  EXPECT_FALSE(note->init());
  note = std::make_unique<NoteInstance>(engine, "t", 1, 0.0);
  in = note->audio();
  note->add(*engine.findOpcode("reverb"), {Arg::of(note->audio()), Arg::of(in), Arg::of(note->value(0))});
  EXPECT_FALSE(note->init());
}

TEST_F(Around, ConversionsGiveTheTextbookValues) {
  double* a = add("ampdb.i", {-6}, false);
  double* d = add("dbamp.k", {0.5}, false);
  EXPECT_TRUE(note->init());
  EXPECT_NEAR(*a, 0.501187, 1e-6);
  EXPECT_NEAR(*d, -6.0206, 1e-4);
  EXPECT_DOUBLE_EQ(*noteFrequency("A4"), 440.0);
  EXPECT_NEAR(*noteFrequency("C4"), 261.6256, 1e-4);
  EXPECT_NEAR(*noteFrequency("Bb2"), 116.5409, 1e-4);
  EXPECT_NEAR(*noteFrequency("F#3"), 184.9972, 1e-4);
  EXPECT_NEAR(*noteFrequency("C-1"), 8.1758, 1e-4);
  for (const char* bad : {"H4", "A", "A10", "a4", "A#", "C-2", ""}) EXPECT_FALSE(noteFrequency(bad)) << bad;
}

TEST_F(Around, PerformWithoutAllocating) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  double* in = note->audio();
  const auto filter = [&](const char* row) {
    note->add(*engine.findOpcode(row), {Arg::of(note->audio()), Arg::of(in), Arg::of(note->value(500)), Arg::of(note->value(2))});
  };
  filter("lowpass");
  filter("bandpass");
  note->add(*engine.findOpcode("outpan"), {Arg::of(in), Arg::of(note->value(0.3))});
  note->add(*engine.findOpcode("delay"), {Arg::of(note->audio()), Arg::of(in), Arg::of(note->value(0.01))});
  note->add(*engine.findOpcode("reverb"), {Arg::of(note->audio()), Arg::of(in), Arg::of(note->value(1))});
  add("dbamp.a", {0.5});
  ASSERT_TRUE(note->init());
  test::AllocationGuard guard(engine);
  for (int p = 0; p < 50; ++p) {
    in[0] = p;
    ASSERT_TRUE(note->perform());
  }
  EXPECT_EQ(guard.allocations(), 0) << guard.firstOffender();
}

}  // namespace
}  // namespace plovex::render
