// Notes that release: the tutorial's instruments played from a MIDI file
// fall to silence along their envelopes' release instead of being cut, and
// the sustain pedal holds released notes until it comes up.

#include "LivePatches.h"
#include "MidiWriter.h"

#include "../render/EndToEndSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace plovex::live::test {
namespace {

using render::test::EndToEnd;
using ::testing::HasSubstr;

struct Step {
  const char* patch;  // in examples/tutorial
  const char* instrument;
  double release;     // seconds: aenv's release
};

const Step kSteps[] = {{"1-struck", "string", 0.05}, {"2-bowed", "bow", 0.1}, {"3-matrix", "skin", 0.05}, {"4-moving-scanner", "walk", 0.5}};

void PrintTo(const Step& s, std::ostream* os) { *os << s.patch; }

// The patch without its [[note]] list, played from MIDI channel 1.
std::string asMidiInstrument(const Step& s) {
  std::ifstream in(std::filesystem::path(PLOVEX_EXAMPLES) / "tutorial" / (std::string(s.patch) + ".toml"));
  std::ostringstream body;
  body << in.rdbuf();
  std::string text = body.str();
  text = text.substr(0, text.find("[[note]]"));
  return text + "[midi]\ninstr = \"" + s.instrument + "\"\n";
}

class TutorialFromMidi : public EndToEnd, public ::testing::WithParamInterface<Step> {};

TEST_P(TutorialFromMidi, FallsToSilenceAlongItsReleaseAfterTheNoteOff) {
  const Step& s = GetParam();
  // Copies beside the originals' matrix and trajectory files.
  for (const char* f : {"grid8x8.matrix", "snake.txt"})
    std::filesystem::copy_file(std::filesystem::path(PLOVEX_EXAMPLES) / "tutorial" / f, dir / f);
  const auto patch = write("p.toml", asMidiInstrument(s));
  // 96 pulses a quarter note at 120 a minute: the key is let go at 1 s.
  ASSERT_TRUE(writeSmf(dir / "in.mid", 0, 96, {noteOn(0, 0, 1, 57, 100), noteOff(0, 192, 1, 57)}));
  const auto r = render(patch, dir / "out.wav", "--sample-format double --midi '" + (dir / "in.mid").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto a = read(dir / "out.wav");
  ASSERT_TRUE(a.ok);
  // The release starts on the period that holds 1 s (44100 Hz, ksmps 32).
  const std::size_t off = (44100 / 32) * 32, length = static_cast<std::size_t>(std::ceil(s.release * 44100));
  ASSERT_GT(a.frames(), off + length) << "the note must sound until its release has finished";
  double peak = 0;
  for (double x : a.samples) peak = std::max(peak, std::fabs(x));
  ASSERT_GT(peak, 0.01);
  // Below the falling line of the envelope all through the release (the
  // network's own swing given room), then 0: -90 dBFS and beyond.
  for (std::size_t n = 0; n < length; ++n)
    ASSERT_LE(std::fabs(a.samples[off + n]), 1.5 * peak * (1.0 - static_cast<double>(n) / s.release / 44100) + 1e-12)
        << "at frame " << off + n;
  for (std::size_t i = off + length; i < a.frames(); ++i) ASSERT_LE(std::fabs(a.samples[i]), 3.2e-5) << "at frame " << i;
  // Its last step down to silence is no larger than one sample's slope.
  std::size_t last = off + length;
  while (last > off && a.samples[last] == 0.0) --last;
  EXPECT_LE(std::fabs(a.samples[last]), 1.5 * peak / (s.release * 44100));
}

INSTANTIATE_TEST_SUITE_P(Tutorial, TutorialFromMidi, ::testing::ValuesIn(kSteps), [](const auto& info) {
  std::string n = std::string("step") + info.param.patch;
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
});

// A struck ring under each voice's id whose envelope releases over 0.1 s.
const char* kReleasing = R"(
[instr.strike]
code = """
scanu(-3, 0.002, 1, 2, 4, 5, 6, 1, 1, 2, 2, 0.3, 0.7, 0, 0, 0, 0, p8)
asig = scans(p5 * 0.5, p4, 7, p8, 4)
aenv = linsegr(0, 0.01, 1, 0.1, 0)
out(asig * aenv)
"""
)";

constexpr int kRate = 48000;

double keyHz(int key) { return 440.0 * std::exp2((key - 69) / 12.0); }

struct PedalCase {
  const char* name;
  std::vector<SmfEvent> events;  // 96 pulses = 0.5 s
  std::string same;              // the [[note]] list that means the same
};

class Pedal : public EndToEnd, public ::testing::WithParamInterface<PedalCase> {};

TEST_P(Pedal, HoldsReleasedNotesUntilItComesUp) {
  const PedalCase& c = GetParam();
  ASSERT_TRUE(writeSmf(dir / "in.mid", 0, 96, c.events));
  const auto live = write("live.toml", ringTables(kRate, 32) + "[midi]\ninstr = \"strike\"\n" + kReleasing);
  const auto hand = write("hand.toml", ringTables(kRate, 32) + kReleasing + c.same);
  const auto r1 = render(live, dir / "live.wav", "--midi '" + (dir / "in.mid").string() + "'");
  ASSERT_EQ(r1.status, 0) << r1.err;
  const auto r2 = render(hand, dir / "hand.wav");
  ASSERT_EQ(r2.status, 0) << r2.err;
  const auto a = read(dir / "live.wav");
  const auto b = read(dir / "hand.wav");
  ASSERT_EQ(a.frames(), b.frames());
  EXPECT_EQ(a.samples, b.samples);
}

std::string exact(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string handNote(double start, double dur, int key, int voice) {
  return "[[note]]\ninstr = \"strike\"\nstart = " + std::to_string(start) + "\ndur = " + std::to_string(dur) + "\np = [" +
         exact(keyHz(key)) + ", 1, " + std::to_string(key) + ", 1, " + std::to_string(voice) + "]\n";
}

INSTANTIATE_TEST_SUITE_P(
    Midi, Pedal,
    ::testing::Values(
        // Down before the note, up at 1 s: the note-off at 0.75 s waits for it.
        PedalCase{"held_to_pedal_up",
                  {controller(0, 0, 1, 64, 127), noteOn(0, 96, 1, 60, 127), noteOff(0, 144, 1, 60), controller(0, 192, 1, 64, 0)},
                  handNote(0.5, 0.5, 60, 1)},
        // Without the pedal the note-off releases at once; a note whose key
        // is let go after the pedal came up is not held.
        PedalCase{"only_while_down",
                  {noteOn(0, 0, 1, 60, 127), noteOff(0, 48, 1, 60), controller(0, 96, 1, 64, 100), noteOn(0, 96, 1, 64, 127),
                   controller(0, 144, 1, 64, 10), noteOff(0, 192, 1, 64)},
                  handNote(0, 0.25, 60, 1) + handNote(0.5, 0.5, 64, 1)},
        // A pedal still down at the end of the file lets go there.
        PedalCase{"down_at_the_end",
                  {controller(0, 0, 1, 64, 127), noteOn(0, 0, 1, 62, 127), noteOff(0, 48, 1, 62), controller(0, 192, 1, 1, 0)},
                  handNote(0, 1.0, 62, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, AListedNoteSoundsOnThroughItsRelease) {
  const auto patch = write("p.toml", ringTables(kRate, 32) + kReleasing + handNote(0, 0.5, 69, 1));
  const auto r = render(patch, dir / "out.wav", "--sample-format double");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto a = read(dir / "out.wav");
  // 750 periods, then 0.1 s of release (4800 samples and the one at 0).
  EXPECT_EQ(a.frames(), (750u + (4801u + 31u) / 32u) * 32u);
  EXPECT_GT(std::fabs(a.samples[750 * 32 + 100]), 0.0);
  EXPECT_EQ(a.samples.back(), 0.0);
}

}  // namespace
}  // namespace plovex::live::test

namespace plovex::live::test {
namespace {

TEST_F(EndToEnd, APedalDownAtTheEndOfTheFileIsAWarningAndUnderStrictNothingIsRendered) {
  ASSERT_TRUE(writeSmf(dir / "in.mid", 0, 96, {controller(0, 0, 3, 64, 127), noteOn(0, 0, 3, 62, 127), noteOff(0, 48, 3, 62)}));
  const auto patch = write("p.toml", ringTables(kRate, 32) + "[midi]\ninstr = \"strike\"\n" + kReleasing);
  const std::string midi = "--midi '" + (dir / "in.mid").string() + "'";
  const auto r = render(patch, dir / "out.wav", midi);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("in.mid: the sustain pedal of channel 3 is still down at the end of the file (0.250 s): the "
                               "notes it holds are released there"));
  const auto strict = render(patch, dir / "strict.wav", midi + " --strict");
  EXPECT_EQ(strict.status, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "strict.wav"));
}

TEST_F(EndToEnd, EnvelopeTimesThatAreNegativeAreMistakesWithTheirPlace) {
  struct Case {
    const char* line;
    const char* message;
  };
  for (const Case& c : {Case{"aenv = linsegr(0, 0.01, 1, -0.1, 0)", "p.toml:20:28: input 4 of linsegr is a time in seconds, -0.1: expected 0 or more"},
                        Case{"aenv = adsr(0.01, -1, 0.5, 0.1)", "p.toml:20:19: input 2 of adsr is a time in seconds, -1: expected 0 or more"},
                        Case{"aenv = linsegr(0, 0.01, 1, 0.1)", "p.toml:20:8: linsegr takes a start value, pairs of duration and value, "
                                                                "then the release time and the value it ends at (5, 7, 9, ... inputs), found 4"}}) {
    const auto patch = write("p.toml", "[options]\nsr = 48000\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n[instr.e]\ncode = \"\"\"\n" +
                                           std::string(c.line) + "\nout(aenv)\n\"\"\"\n[[note]]\ninstr = \"e\"\nstart = 0\ndur = 1\n");
    const auto r = render(patch, dir / "out.wav");
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
  }
}

}  // namespace
}  // namespace plovex::live::test
