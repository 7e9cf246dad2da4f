// plovex render --input: a sound file as the patch's inputs.  Mistakes are
// found before rendering (exit 2, nothing written); a file at another rate
// is converted and the conversion is said.

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

#include <cmath>
#include <sys/stat.h>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;

std::string patchText(int inputs, const char* code) {
  return "[options]\nsr = 48000\nksmps = 32\ninputs = " + std::to_string(inputs) + "\n[instr.fx]\ncode = \"\"\"\n" + code +
         "\n\"\"\"\n[[note]]\ninstr = \"fx\"\nstart = 0\ndur = 0.01\n";
}

// Interleaved samples whose channels share a phase but not a level: channel 0 peaks at 0.5 and
// channel 1 at 1.0, so swapped or mixed channels show in a comparison. The step is in radians a
// frame, so the pitch depends on the rate the file is given.
std::vector<double> sine(std::size_t frames, int channels, double step) {
  std::vector<double> s(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) s[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = 0.5 * std::sin(step * static_cast<double>(i)) * (c + 1);
  return s;
}

TEST_F(EndToEnd, AnInputFileIsHeardThroughInAndTheRenderLastsAsLongAsIt) {
  writeWav(dir / "in.wav", 48000, 2, sine(4800, 2, 0.05));
  const auto patch = write("p.toml", patchText(2, "aleft = in(1)\naright = in(2)\nout(aleft + aright * 10)"));
  // The sum can reach 0.5 + 10 * 1.0 = 10.5, far over full scale, so the output is written as
  // doubles to hold it unclipped and unrounded.
  const auto r = render(patch, dir / "out.wav", "--sample-format double --input '" + (dir / "in.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto a = read(dir / "out.wav");
  ASSERT_EQ(a.frames(), 4800u);  // the file's 0.1 s, longer than the note's 0.01 s
  // Within the note: the left input and ten times the right (a float file: float-exact).
  const auto in = read(dir / "in.wav");
  for (std::size_t i = 0; i < 480; ++i) ASSERT_DOUBLE_EQ(a.samples[i], in.samples[2 * i] + in.samples[2 * i + 1] * 10) << i;
  // The note's 0.01 s is 480 samples at 48000 Hz, so index 480 is the first one after it. The
  // render goes on for the length of the input, but silently.
  EXPECT_EQ(a.samples[480], 0.0);
}

TEST_F(EndToEnd, AnInputFileAtAnotherRateIsConvertedAndSaid) {
  // 2400 frames at 24000 Hz last 0.1 s, which is 4800 frames at 48000 Hz. The step of 0.02 a frame
  // becomes 0.01 after conversion, the value compared below.
  writeWav(dir / "in.wav", 24000, 1, sine(2400, 1, 0.02));
  const auto patch = write("p.toml", patchText(1, "ain = in(1)\nout(ain)"));
  const auto r = render(patch, dir / "out.wav", "--input '" + (dir / "in.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("has 24000 frames a second and is converted to 48000"));
  const auto a = read(dir / "out.wav");
  EXPECT_EQ(a.frames(), 4800u);
  // The sine at half the step: compare well inside the file.
  for (std::size_t i = 200; i < 400; ++i) EXPECT_NEAR(a.samples[i], 0.5 * std::sin(0.01 * static_cast<double>(i)), 2e-3) << i;
}

// One refused render: the patch's inputs option and code, the kind of file to put at the input
// path, and a part of the expected message. The kind "wav1" is a mono file. The name becomes the
// test's suffix, so it must be unique and made of letters, digits and underscores.
struct BadInput {
  const char* name;
  int inputs;
  const char* code;
  const char* file;  // "wav2": a stereo file, "empty", "fifo", "missing", "text"
  const char* message;
};

// EndToEnd is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class InputRefused : public EndToEnd, public ::testing::WithParamInterface<BadInput> {};

TEST_P(InputRefused, BeforeRenderingWithNothingWritten) {
  const BadInput& c = GetParam();
  const auto file = dir / "in.wav";
  // Compared as a std::string, since == on two char pointers would compare addresses. "missing"
  // matches none of the branches, so no file is made for it.
  const std::string kind = c.file;
  if (kind == "wav2") writeWav(file, 48000, 2, sine(100, 2, 0.1));
  if (kind == "wav1") writeWav(file, 48000, 1, sine(100, 1, 0.1));
  if (kind == "empty") writeWav(file, 48000, 1, {});
  if (kind == "fifo") {
    // An ordinary open of a FIFO for reading waits for a writer, and none comes here. The kind of
    // file has to be found before such an open, or this case would hang instead of failing.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  }
  if (kind == "text") write("in.wav", "not a sound");
  const auto patch = write("p.toml", patchText(c.inputs, c.code));
  const auto r = render(patch, dir / "out.wav", "--input '" + file.string() + "'");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr(c.message));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// The first five rows fail because of the file, or its channels against the patch. The last two
// have a readable mono file and fail because of the patch: one has inputs = 1 but no in(), the
// other calls in(1) with inputs = 0.
INSTANTIATE_TEST_SUITE_P(
    Files, InputRefused,
    ::testing::Values(BadInput{"missing", 1, "ain = in(1)\nout(ain)", "missing", "cannot read the input file"},
                      BadInput{"empty", 1, "ain = in(1)\nout(ain)", "empty", "the file holds no frames"},
                      BadInput{"fifo", 1, "ain = in(1)\nout(ain)", "fifo", "not a regular file but a FIFO"},
                      BadInput{"not_sound", 1, "ain = in(1)\nout(ain)", "text", "it is not a sound file libsndfile reads"},
                      BadInput{"channels", 1, "ain = in(1)\nout(ain)", "wav2", "in.wav has 2 channels, but the patch takes inputs = 1"},
                      BadInput{"no_in", 1, "aosc = oscil(0.1, 440)\nout(aosc)", "wav1", "p.toml: no instrument reads an input (in(1), ...), so --input"},
                      BadInput{"no_inputs", 0, "ain = in(1)\nout(ain)", "wav1", "p.toml: the patch takes no input: set inputs = N in [options]"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tools around a network refuse at load what cannot be.
TEST_F(EndToEnd, NoteNamesAndPansThatCannotBeAreMistakesAtLoad) {
  struct Case {
    const char* code;
    const char* message;
  };
  for (const Case& c : {Case{"ifreq = notehz(\"H4\")\naosc = oscil(0.1, ifreq)\nout(aosc)",
                             "p.toml:7:16: 'H4' is not a note name: a letter C to B, then # or b, then the octave -1 to 9"},
                        Case{"aosc = oscil(0.1, 440)\noutpan(aosc, 0.5)", "p.toml:8:1: outpan needs a stereo patch: set channels = 2"}}) {
    const auto patch = write("p.toml", patchText(0, c.code));
    const auto r = render(patch, dir / "out.wav");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
  }
  // The counterpart of the refusals: a real note name must load and render from the same template.
  const auto good = write("g.toml", patchText(0, "ifreq = notehz(\"A4\")\niamp = ampdb(-6)\naosc = oscil(iamp, ifreq)\nout(aosc)"));
  EXPECT_EQ(render(good, dir / "g.wav").status, 0);
}

TEST_F(EndToEnd, AnInputChannelThePatchDoesNotTakeIsAWarning) {
  const auto one = write("p.toml", patchText(1, "ain = in(2)\nout(ain)"));
  // Only the warning is checked here. Column 7 is where in(2) starts after "ain = ".
  EXPECT_THAT(render(one, dir / "out.wav").err, HasSubstr("p.toml:7:7: warning: in(2) reads no input of the patch's 1 (1 to 1): it reads 0"));
  const auto none = write("q.toml", patchText(0, "ain = in(1)\nout(ain)"));
  // With --strict the warning is enough to end with status 2. With --input the same patch would be
  // refused in other words, as the no_inputs case shows.
  const auto r = render(none, dir / "q.wav", "--strict");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("warning: in(1) reads an input, but the patch takes none: it reads 0 (set inputs = N in [options])"));
}

TEST_F(EndToEnd, SoundinConvertsAFileAtAnotherRateAndSaysSoOnce) {
  writeWav(dir / "s.wav", 24000, 1, sine(2400, 1, 0.02));
  // Two notes of 0.2 s play the same file, so a message given once a note would appear twice.
  const auto patch = write("p.toml", "[options]\nsr = 48000\n[instr.s]\ncode = \"\"\"\nasig = soundin(\"s.wav\")\nout(asig)\n\"\"\"\n"
                                     "[[note]]\ninstr = \"s\"\nstart = 0\ndur = 0.2\n[[note]]\ninstr = \"s\"\nstart = 0.2\ndur = 0.2\n");
  const auto r = render(patch, dir / "out.wav", "--sample-format double");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string said = "soundin: 's.wav' has 24000 frames a second and is converted to 48000";
  ASSERT_THAT(r.err, HasSubstr(said));
  // Equal first and last positions mean exactly one occurrence. The assertion before is needed, as
  // both searches would also agree on npos if the text were absent.
  EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;
  const auto a = read(dir / "out.wav");
  // 0.1 s of file at 24000 Hz is 4800 frames at 48000: both notes play all of it.
  for (std::size_t i = 1000; i < 4000; i += 500) {
    EXPECT_NEAR(a.samples[i], 0.5 * std::sin(0.01 * static_cast<double>(i)), 2e-3) << i;
    // The second note starts at 0.2 s, sample 9600, and has to repeat the first exactly, from the
    // start of the file.
    EXPECT_EQ(a.samples[i], a.samples[9600 + i]) << i;
  }
}

// A note name in an expression is its frequency; a text elsewhere stays a text.
TEST_F(EndToEnd, ANoteNameInAnExpressionIsItsFrequency) {
  const auto named = write("n.toml", patchText(0, "ifreq = \"A3\"\naosc = oscil(0.5, ifreq * 2 + \"C4\" - notehz(\"C4\"))\nout(aosc)"));
  ASSERT_EQ(render(named, dir / "n.wav", "--sample-format double").status, 2);  // notehz(...) is no expression
  // A3 is 220 Hz, so the sum is 220 * 2 plus C4 less the same C4, or 440. Calling notehz on a line
  // of its own makes it allowed, where the patch above is refused.
  const auto sum = write("s.toml", patchText(0, "ifreq = \"A3\"\nic = notehz(\"C4\")\naosc = oscil(0.5, ifreq * 2 + \"C4\" - ic)\nout(aosc)"));
  const auto plain = write("p.toml", patchText(0, "aosc = oscil(0.5, 440)\nout(aosc)"));
  ASSERT_EQ(render(sum, dir / "s.wav", "--sample-format double").status, 0);
  ASSERT_EQ(render(plain, dir / "p.wav", "--sample-format double").status, 0);
  // The samples are compared exactly, with no tolerance: the note names must give the very
  // frequency that the typed 440 gives.
  EXPECT_EQ(read(dir / "s.wav").samples, read(dir / "p.wav").samples);
  // X9 has the shape of a note name but no such letter, so it stays a text and the mistake points
  // at its quote, column 19.
  const auto bad = write("b.toml", patchText(0, "aosc = oscil(0.5, \"X9\" * 2)\nout(aosc)"));
  const auto r = render(bad, dir / "b.wav");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("b.toml:7:19: a text cannot take part in arithmetic (only a note name such as \"A4\" can)"));
}

}  // namespace
}  // namespace plovex::render::test
