// The update fraction u = idx / rate with which the scanners and the output
// tables read a network, in both families, through the reference loops and
// every fast kernel this processor has.  Rates of one sample or more keep u
// to the bit (a little above 1 included); below one sample, or negative, u
// is limited to [0, 1].

#include "Harness.h"

#include <scansyn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using plovex::test::A;
using plovex::test::ModuleHarness;

constexpr double kSr = 32768.0;  // a power of two: rate / sr * sr is exact
constexpr int kLen = 6;
constexpr int kKsmps = 8;
enum Tab : int { kMass = 1, kCentre, kDamp, kStiff, kShape, kVel, kTraj, kOut };

// The kernel choices to run: the reference and every fast kernel this
// processor has (a choice it lacks falls back to one already listed).
std::vector<int> choices() {
  std::vector<int> out{SCSN_KERNELS_REFERENCE};
  std::vector<const scsn_kernels*> seen;
  for (int c : {SCSN_KERNELS_PLAIN, SCSN_KERNELS_AVX2, SCSN_KERNELS_AVX512}) {
    const scsn_kernels* k = scsn_kernels_for(c);
    bool dup = false;
    for (const scsn_kernels* s : seen) dup = dup || s == k;
    if (dup) continue;
    seen.push_back(k);
    out.push_back(c);
  }
  return out;
}

// One engine with the given kernel choice and the tables of a small,
// joined network that the hammer strikes at set-up.
struct Engine {
  explicit Engine(int choice) : h(options()) {
    PLOVEX* cs = h.engine.handle();
    EXPECT_EQ(cs->CreateGlobalVariable(cs, SCANSYN_KERNELS_NAME, sizeof(int)), 0);
    *static_cast<int*>(cs->QueryGlobalVariable(cs, SCANSYN_KERNELS_NAME)) = choice;
    h.table(kMass, std::vector<double>(kLen, 1.5));
    h.table(kCentre, std::vector<double>(kLen, 0.01));
    h.table(kDamp, std::vector<double>(kLen, -0.01));
    h.table(kStiff, std::vector<double>(kLen * kLen, 0.05));
    h.table(kShape, {0.1, 0.3, -0.2, 0.05});
    h.table(kVel, std::vector<double>(kLen, 0.0));
    h.table(kTraj, {3, 1, 5, 0, 2, 4});
    h.table(kOut, std::vector<double>(kLen, 0.0));
  }
  static plovex::EngineOptions options() {
    plovex::EngineOptions o;
    o.sampleRate = kSr;
    o.ksmps = kKsmps;
    return o;
  }

  // Adds the family's network (rate in samples) to the note.
  void* network(plovex::NoteInstance& note, bool dense, double rate, double id) {
    const std::vector<A> args = {-double(kShape), rate / kSr, double(kVel), double(kMass), double(kStiff),
                                 double(kCentre), double(kDamp), 1.0, 0.2, 0.1, 0.1, 0.25, 0.75, 0.5, 0.0,
                                 note.audio(), 0.0, id};
    return h.add(note, dense ? "scanu" : "xscanu", args);
  }
  // Adds the family's scanner of network 3, order 1, one trajectory point
  // per sample: sample i reads mass traj[i mod 6] at the period's u.
  double* scanner(plovex::NoteInstance& note, bool dense) {
    double* out = note.audio();
    h.add(note, dense ? "scans" : "xscans", {out, 1.0, kSr / kLen, double(kTraj), 3.0, 1.0});
    return out;
  }

  ModuleHarness h;
};

bool sameBits(const double* a, const double* b, int n) {
  return std::memcmp(a, b, sizeof(double) * static_cast<std::size_t>(n)) == 0;
}

std::string familyName(bool dense) { return dense ? "dense" : "extended"; }

struct FractionCase {
  const char* name;
  double rate;  // samples
  int idx;
  double u;     // the fraction the scanner must read with
};

// The network's states set by hand, then one scanner period.
TEST(UpdateFraction, ScannerReadsWithTheFractionLimitedBelowOneSample) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const FractionCase cases[] = {
      {"rate 4.5 at idx 5: a little above 1, kept", 4.5, 5, 5.0 / 4.5},
      {"rate 4.5 at idx 4", 4.5, 4, 4.0 / 4.5},
      {"rate 7 at idx 3", 7.0, 3, 3.0 / 7.0},
      {"rate 1 at idx 1", 1.0, 1, 1.0},
      {"rate 0.5 at idx 1: limited to 1", 0.5, 1, 1.0},
      {"rate 0.5 at idx 0", 0.5, 0, 0.0},
      {"rate of 1e-7 s: limited to 1", 1e-7 * kSr, 1, 1.0},
      {"rate 1e-300: limited to 1", 1e-300, 1, 1.0},
      {"rate -3 at idx 1: limited to 0", -3.0, 1, 0.0},
      {"rate -3 at idx 0: -0 becomes +0", -3.0, 0, 0.0},
      {"rate -1e-300: limited to 0", -1e-300, 1, 0.0},
      {"rate 0: not finite, 0", 0.0, 1, 0.0},
      {"rate NaN: 0", nan, 1, 0.0},
  };
  const double traj[kLen] = {3, 1, 5, 0, 2, 4};
  for (bool dense : {true, false}) {
    for (int choice : choices()) {
      for (const FractionCase& c : cases) {
        SCOPED_TRACE(familyName(dense) + ", kernels " + std::to_string(choice) + ", " + c.name);
        Engine e(choice);
        auto netNote = e.h.note();
        void* net = e.network(*netNote, dense, 4.0, 3.0);
        ASSERT_TRUE(netNote->init());
        auto scanNote = e.h.note();
        const double* out = e.scanner(*scanNote, dense);
        ASSERT_TRUE(scanNote->init());
        double *x1, *x2, *x3;
        if (dense) {
          auto* p = static_cast<PSCSNU*>(net);
          x1 = p->x1, x2 = p->x2, x3 = p->x3;
          p->rate = c.rate;
          p->idx = c.idx;
        } else {
          auto* p = static_cast<PSCSNUX*>(net);
          x1 = p->x1, x2 = p->x2, x3 = p->x3;
          p->rate = c.rate;
          p->idx = c.idx;
        }
        for (int i = 0; i < kLen; i++) {
          x1[i] = std::sin(1.3 * i + 0.2);
          x2[i] = std::cos(0.7 * i) / 3.0;
          x3[i] = 0.1 * i - 0.35;
        }
        x1[2] = -0.0;  // a -0 position shows the sign of a zero fraction
        x2[2] = x3[2] = 0.25;
        ASSERT_TRUE(scanNote->perform());
        std::vector<double> expected(kKsmps);
        for (int i = 0; i < kKsmps; i++) {
          const int k = static_cast<int>(traj[i % kLen]);
          const double u = c.u;
          expected[i] = x1[k] + u * (0.5 * (x2[k] - x3[k]) + u * (0.5 * (x2[k] + x3[k]) - x1[k]));
        }
        EXPECT_TRUE(sameBits(expected.data(), out, kKsmps));
      }
    }
  }
}

struct TwinRates {
  const char* name;
  double rate;  // samples
  double twin;  // the rate it must read exactly like
};

// Whole runs: a sub-sample rate gives every bit of a rate of one sample,
// a negative rate every bit of a rate of 0, in the scanner's output and in
// an output table; the unmended fraction would extrapolate.
TEST(UpdateFraction, SubSampleRatesRunAsOneSampleNegativeAsZero) {
  const TwinRates cases[] = {{"half a sample", 0.5, 1.0},
                             {"1e-7 s", 1e-7 * kSr, 1.0},
                             {"1e-300 samples", 1e-300, 1.0},
                             {"-2 samples", -2.0, 0.0},
                             {"-1e-300 samples", -1e-300, 0.0}};
  for (bool dense : {true, false}) {
    for (int choice : choices()) {
      for (const TwinRates& c : cases) {
        SCOPED_TRACE(familyName(dense) + ", kernels " + std::to_string(choice) + ", " + c.name);
        struct Run {
          std::unique_ptr<Engine> e;
          std::unique_ptr<plovex::NoteInstance> note;
          double* out = nullptr;
          double* force = nullptr;
        };
        Run runs[2];
        const double rates[2] = {c.rate, c.twin};
        for (int r = 0; r < 2; r++) {
          Run& run = runs[r];
          run.e = std::make_unique<Engine>(choice);
          run.note = run.e->h.note();
          void* net = run.e->network(*run.note, dense, rates[r], 3.0);
          run.force = dense ? static_cast<PSCSNU*>(net)->a_ext : static_cast<PSCSNUX*>(net)->a_ext;
          run.e->network(*run.note, dense, rates[r], -double(kOut));
          run.out = run.e->scanner(*run.note, dense);
          ASSERT_TRUE(run.note->init());
        }
        bool moved = false;
        for (int period = 0; period < 12; period++) {
          for (Run& run : runs) {
            for (int i = 0; i < kKsmps; i++) run.force[i] = 0.01 * std::sin(0.3 * (period * kKsmps + i));
            ASSERT_TRUE(run.note->perform());
          }
          ASSERT_TRUE(sameBits(runs[1].out, runs[0].out, kKsmps)) << "scanner, period " << period;
          ASSERT_TRUE(sameBits(runs[1].e->h.engine.findTable(kOut)->ftable,
                               runs[0].e->h.engine.findTable(kOut)->ftable, kLen))
              << "output table, period " << period;
          for (int i = 0; i < kKsmps; i++) moved = moved || runs[0].out[i] != 0.0;
        }
        EXPECT_TRUE(moved) << "the scanner read only zeros";
      }
    }
  }
}

}  // namespace
