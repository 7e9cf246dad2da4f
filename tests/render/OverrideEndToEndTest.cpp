// plovex render --sr, --ksmps, --duration in place of the patch's options,
// said in the summary with each network's update period; --loudness.

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Renders a tutorial patch with and without command line overrides and compares the written file
// and the text on stderr; the loudness test writes its own patches instead. The expected messages
// quote the tutorial's rate, its period and the line of its scanu call, so an edit to that example
// can break these tests.
const std::filesystem::path kTutorial = std::filesystem::path(PLOVEX_EXAMPLES) / "tutorial" / "1-struck.toml";

TEST_F(EndToEnd, TheCommandLineStandsInForTheOptionsAndSaysHowTheNetworkUpdates) {
  const auto r = render(kTutorial, dir / "out.wav", "--sr 22050 --ksmps 64 --duration 0.5");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto a = read(dir / "out.wav");
  EXPECT_EQ(a.sampleRate, 22050);
  // 0.5 s at 22050 Hz is 11025 frames, which is no multiple of 64: the length is kept to the
  // sample and not rounded to whole periods.
  EXPECT_EQ(a.frames(), 11025u);
  EXPECT_THAT(r.err, HasSubstr("options from the command line: sr 22050 (the patch: 44100), ksmps 64 (the patch: 32), duration 0.5 s "
                               "(the patch: the end of its notes)"));
  // 0.004 s at 22050 Hz is 88.2 samples: the module updates at 89.
  EXPECT_THAT(r.err, HasSubstr("1-struck.toml:49:1: scanu of instr string: i_rate 0.004 s updates every 89 samples at 22050 Hz "
                               "(0.00403628 s, 1.391 periods of 64), rounded up from 88.2"));
}

// The counterpart of the override and loudness tests: both lines must stay out of the summary
// unless their options are given.
TEST_F(EndToEnd, WithoutOverridesNothingIsSaid) {
  const auto r = render(kTutorial, dir / "out.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("options from the command line")));
  EXPECT_THAT(r.err, Not(HasSubstr("LUFS")));
}

TEST_F(EndToEnd, OverridesOutOfRangeAreUsageErrors) {
  // The values cover zero, a fraction, a word, a negative number and numbers too large. All share
  // one output path, so a file left by one value would also fail those after it.
  for (const char* bad : {"--sr 0", "--sr 44100.5", "--ksmps 70000", "--ksmps x", "--duration 0", "--duration -1", "--duration 1e9"}) {
    const auto r = render(kTutorial, dir / "out.wav", bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_THAT(r.err, HasSubstr("expected")) << bad;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << bad;
  }
}

// A full-scale sine at 1 kHz reads -3.01 LUFS on an EBU R128 meter.
TEST_F(EndToEnd, LoudnessOfAFullScaleSineIsMinusThreeLufs) {
  const auto patch = write("p.toml", "[options]\nsr = 48000\n[instr.s]\ncode = \"\"\"\nasig = oscil(1, 1000)\nout(asig)\n\"\"\"\n"
                                     "[[note]]\ninstr = \"s\"\nstart = 0\ndur = 3\n");
  const auto r = render(patch, dir / "out.wav", "--loudness");
  ASSERT_EQ(r.status, 0) << r.err;
  // A sine of amplitude 1 has a mean square of 0.5, and 10 * log10(0.5) is -3.01, printed with one
  // decimal as -3.0.
  EXPECT_THAT(r.err, HasSubstr(", loudness -3.0 LUFS"));
  // Amplitude 0 has no finite level in decibels, so the summary must name the meter's -70 LUFS
  // gate in place of a number.
  const auto quiet = write("q.toml", "[options]\nsr = 48000\nduration = 1\n[instr.s]\ncode = \"\"\"\nasig = oscil(0, 1000)\nout(asig)\n\"\"\"\n"
                                     "[[note]]\ninstr = \"s\"\nstart = 0\ndur = 1\n");
  EXPECT_THAT(render(quiet, dir / "q.wav", "--loudness").err, HasSubstr("loudness below -70 LUFS (silence)"));
}

}  // namespace
}  // namespace plovex::render::test
