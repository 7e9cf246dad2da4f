// The envelopes that release (linsegr, adsr) and the audio input (in), run
// on an engine without the module, with the note-off told through the bus
// as the period loops tell it.

#include <plovex/engine/Engine.h>
#include <plovex/engine/NoteInstance.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/perform/Scheduler.h>

#include "Harness.h"
#include "OpcodeFixture.h"

#include <gmock/gmock.h>

namespace plovex::render {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

// Fixture for a note whose opcodes find their release through `bus.note`. Opcodes must be added
// before init(), and gtest builds a fresh fixture for each test, so the `release` flag and tail
// start anew.
class Envelopes : public OpcodeFixture {
 protected:
  Envelopes() : OpcodeFixture(1, 2) {}

  // The release is on the bus only while the note sets up, which is when the opcodes write their
  // release times into `release.tail`.
  bool init() {
    bus.note = &release;
    const bool ok = note->init();
    bus.note = nullptr;
    return ok;
  }

  // `held` periods, then the note-off, then `after` periods.
  std::vector<double> run(double* out, int held, int after, int width = 4) {
    // Calls init() itself and leaves `release.released` set after a note-off, so it serves once
    // per test.
    std::vector<double> seen;
    EXPECT_TRUE(init());
    for (int p = 0; p < held + after; ++p) {
      // Set before perform(), so the release starts on the first sample of period `held`.
      if (p == held) release.released = true;
      bus.note = &release;
      EXPECT_TRUE(note->perform());
      // A control output has one value per period, so its callers pass a width of 1.
      seen.insert(seen.end(), out, out + width);
    }
    bus.note = nullptr;
    return seen;
  }

  NoteRelease release;
};

TEST_F(Envelopes, LinsegrHoldsItsLastValueUntilTheNoteOffThenFallsFromThere) {
  // Up over 4 ms (4 samples), held, released over 8 ms to 0.
  double* a = add("linsegr.a", {0, 0.004, 1, 0.008, 0});
  EXPECT_THAT(run(a, 2, 3), ElementsAre(0, 0.25, 0.5, 0.75, 1, 1, 1, 1,                // up, held
                                        1, 0.875, 0.75, 0.625, 0.5, 0.375, 0.25, 0.125,  // the release
                                        0, 0, 0, 0));
  EXPECT_DOUBLE_EQ(release.tail, 0.008);
}

TEST_F(Envelopes, AReleaseBeforeTheSustainStartsFromWhereTheEnvelopeIs) {
  double* a = add("linsegr.a", {0, 0.008, 1, 0.002, 0});
  // The rise gains 0.125 a sample and stands at 0.5 when the note-off comes after 4 samples; 2 ms
  // then take it to 0 in two steps of 0.25.
  EXPECT_THAT(run(a, 1, 2), ElementsAre(0, 0.125, 0.25, 0.375, 0.5, 0.25, 0, 0, 0, 0, 0, 0));
}

TEST_F(Envelopes, AdsrRisesDecaysHoldsAndReleasesToZero) {
  // delay 2 ms, attack 2 ms, decay 4 ms to 0.5, release 4 ms.
  double* a = add("adsr.a", {0.002, 0.004, 0.5, 0.004, 0.002});
  EXPECT_THAT(run(a, 3, 2), ElementsAre(0, 0, 0, 0.5, 1, 0.875, 0.75, 0.625, 0.5, 0.5, 0.5, 0.5,  // d, a, d, s
                                        0.5, 0.375, 0.25, 0.125, 0, 0, 0, 0));
}

TEST_F(Envelopes, AtControlRateTheValueIsTakenAtEachPeriodsStart) {
  double* k = add("linsegr.k", {0, 0.008, 1, 0.008, 0}, false);
  // A period is 4 ms, half of each 8 ms segment, so the values move by 0.5; the first one after
  // the note-off is still 1.
  EXPECT_THAT(run(k, 3, 3, 1), ElementsAre(0, 0.5, 1, 1, 0.5, 0));
}

TEST_F(Envelopes, WithoutANoteOffTheSustainHoldsAndNoTailIsAskedOf) {
  double* a = add("adsr.a", {0.004, 0, 0.7, 0.1});
  // With no decay time the level goes from 0.75 straight to 0.7, and the peak of 1 is never
  // output.
  EXPECT_THAT(run(a, 3, 0), ElementsAre(0, 0.25, 0.5, 0.75, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7));
  EXPECT_DOUBLE_EQ(release.tail, 0.1);
}

TEST_F(Envelopes, TheLongestReleaseOfANoteIsItsTail) {
  add("adsr.a", {0.004, 0, 0.7, 0.1});
  // The longest release stands between two shorter ones, so neither the first nor the last opcode
  // to set up may simply win.
  add("linsegr.k", {0, 0.004, 1, 0.3, 0}, false);
  add("linsegr.a", {0, 0.004, 1, 0.2, 0});
  EXPECT_TRUE(init());
  EXPECT_DOUBLE_EQ(release.tail, 0.3);
}

TEST_F(Envelopes, NegativeOrNotANumberTimesFailTheSetUp) {
  for (const std::vector<double>& in : {std::vector<double>{0, -0.1, 1, 0.1, 0}, std::vector<double>{0, 0.1, 1, std::nan(""), 0}}) {
    // A fresh note each time, or the bad opcode of the case before would make init() fail by
    // itself.
    note = std::make_unique<NoteInstance>(engine, "t", 1, 0.0);
    add("linsegr.a", in);
    EXPECT_FALSE(init());
  }
  note = std::make_unique<NoteInstance>(engine, "t", 1, 0.0);
  add("adsr.a", {0.1, 0.1, 0.5, -1});
  EXPECT_FALSE(init());
}

TEST(ReleaseTail, CoversTheSampleWhereTheReleaseEnds) {
  EXPECT_EQ(releaseTailPeriods(0, 1000, 4), 0);
  EXPECT_EQ(releaseTailPeriods(0.008, 1000, 4), 3);  // samples 0 ... 8 after the note-off
  EXPECT_EQ(releaseTailPeriods(0.007, 1000, 4), 2);
  // 0.05 s is 2205 samples; with the end sample that makes 2206, or 68.9 periods of 32, rounded
  // up.
  EXPECT_EQ(releaseTailPeriods(0.05, 44100, 32), 69);
}

TEST_F(Envelopes, InReadsItsInputChannelAndZeroPastTheInputs) {
  double* one = add("in", {1});
  double* two = add("in", {2});
  double* three = add("in", {3});
  // The opcode counts channels from 1 and the bus from 0, so 0 lies before the first input as 3
  // lies past the last.
  double* none = add("in", {0});
  for (int n = 0; n < 4; ++n) {
    bus.input(0)[n] = n + 1;
    bus.input(1)[n] = -(n + 1);
  }
  EXPECT_TRUE(init());
  EXPECT_TRUE(note->perform());
  EXPECT_THAT(std::vector<double>(one, one + 4), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(std::vector<double>(two, two + 4), ElementsAre(-1, -2, -3, -4));
  EXPECT_THAT(std::vector<double>(three, three + 4), ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(std::vector<double>(none, none + 4), ElementsAre(0, 0, 0, 0));
}

TEST_F(Envelopes, PerformWithoutAllocating) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  add("linsegr.a", {0, 0.004, 1, 0.008, 0});
  add("linsegr.k", {0, 0.004, 1, 0.008, 0}, false);
  add("adsr.a", {0.002, 0.004, 0.5, 0.004});
  add("in", {1});
  ASSERT_TRUE(init());
  // Made after init(), so only allocations while performing count.
  test::AllocationGuard guard(engine);
  for (int p = 0; p < 10; ++p) {
    // A note-off halfway puts the held part, the release and the time after its end under the
    // guard.
    if (p == 5) release.released = true;
    bus.note = &release;
    ASSERT_TRUE(note->perform());
  }
  EXPECT_EQ(guard.allocations(), 0) << guard.firstOffender();
}

}  // namespace
}  // namespace plovex::render
