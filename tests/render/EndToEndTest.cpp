// The plovex command run on small patches: exit status, messages, and the
// audio and pictures it writes.

#include "EndToEndSupport.h"

#include <gmock/gmock.h>
#include <png.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A tone from the start and, from 0.5 s, a second instrument (`code`).
std::string toneAnd(const std::string& code, const std::string& tables = "") {
  return "[options]\nsr = 1000\nksmps = 10\n" + tables +
         "\n[instr.tone]\ncode = \"\"\"\na1 = oscil(0.5, 50)\nout(a1)\n\"\"\"\n"
         "\n[instr.other]\ncode = \"\"\"\n" + code + "\n\"\"\"\n"
         "\n[[note]]\ninstr = \"tone\"\nstart = 0\ndur = 1\n"
         "\n[[note]]\ninstr = \"other\"\nstart = 0.5\ndur = 0.3\n";
}

double peak(const std::vector<double>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  double p = 0;
  for (std::size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
  return p;
}

TEST_F(EndToEnd, APatchErrorNamesFileLineAndColumnAndRendersNothing) {
  const auto patch = write("strike.toml", toneAnd("asig = scnas(1, 2, 7, 1)\nout(asig)", "[table.7]\nvalues = [0, 1]\n"));
  const auto out = dir / "out.wav";
  const RunResult r = render(patch, out);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr(patch.string() + ":15:8: unknown opcode 'scnas'"));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(EndToEnd, AnInitErrorIsPrintedWithItsExactTextWhileTheRestRenders) {
  const std::string scanu = "scanu(1, 0.01, 1, 99, 1, 1, 1, 1, 1, 1, 1, 0.3, 0.7, 0, 0, 0, 0, 1)";
  const auto patch = write("p.toml", toneAnd(scanu, "[table.1]\nvalues = [0, 0, 0]\n"));
  const auto out = dir / "out.wav";
  const RunResult r = render(patch, out);
  EXPECT_EQ(r.status, 3);
  EXPECT_THAT(r.err, HasSubstr("in instr other, note 2 at 0.5 s: scanu: Could not find ifnmass table\n"));
  EXPECT_THAT(r.err, HasSubstr("1 error"));
  const Audio a = read(out);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.frames(), 1000u);
  EXPECT_NEAR(peak(a.samples, 500), 0.5, 1e-6);  // the tone goes on after the failed note
}

TEST_F(EndToEnd, AScansWithoutItsNetworkEndsTheRunAndKeepsWhatWasRendered) {
  const auto patch = write("p.toml", toneAnd("a1 = scans(0.5, 100, 7, 5)\nout(a1)", "[table.7]\nvalues = [0, 1, 2]\n"));
  const auto out = dir / "out.wav";
  const RunResult r = render(patch, out);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("in instr other, note 2 at 0.5 s: scans: No scan synthesis net specified"));
  const Audio a = read(out);
  ASSERT_TRUE(a.ok) << "the file is closed properly";
  EXPECT_EQ(a.frames(), 500u);  // every period before the one that ended the run
  EXPECT_NEAR(peak(a.samples), 0.5, 1e-6);
  EXPECT_NEAR(a.samples[5], 0.5, 1e-6);  // oscil at 50 Hz, a quarter cycle in
}

TEST_F(EndToEnd, AMissingSoundFileEndsTheRun) {
  const auto patch = write("p.toml", toneAnd("a1 = soundin(\"missing.wav\")\nout(a1)"));
  const RunResult r = render(patch, dir / "out.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("soundin: cannot read the sound file 'missing.wav'"));
}

TEST_F(EndToEnd, SoundinPlaysTheFirstChannelFromTheNotesStart) {
  std::vector<double> stereo;
  for (int i = 0; i < 30; ++i) {
    stereo.push_back(i / 64.0);
    stereo.push_back(-1.0);
  }
  writeWav(dir / "in.wav", 1000, 2, stereo);
  const auto patch = write("p.toml",
                           "[options]\nsr = 1000\nksmps = 10\n[instr.play]\ncode = '''\na1 = soundin(\"in.wav\")\nout(a1)\n'''\n"
                           "[[note]]\ninstr = \"play\"\nstart = 0.02\ndur = 0.05\n");
  const auto out = dir / "out.wav";
  const RunResult r = render(patch, out, "--sample-format double");
  ASSERT_EQ(r.status, 0) << r.err;
  const Audio a = read(out);
  ASSERT_EQ(a.frames(), 70u);
  for (std::size_t i = 0; i < 70; ++i) {
    const double expected = i < 20 || i >= 50 ? 0.0 : static_cast<double>(i - 20) / 64.0;
    EXPECT_EQ(a.samples[i], expected) << "frame " << i;
  }
}

// A three-mass network with explicit tables, rendered in 64-bit samples and
// computed here again, sample by sample, from the update and scanner rules.
class ThreeMasses {
 public:
  static constexpr int kLen = 3;
  static constexpr double kSr = 1000.0;
  static constexpr int kKsmps = 5;
  std::vector<double> x0{0.0, 0.5, -0.25}, x1 = x0, x2 = x0, x3{0, 0, 0}, ext{0, 0, 0}, v{0.0, 0.01, 0.0};
  const std::vector<double> m{1.0, 1.5, 2.0}, c{0.1, 0.2, 0.1}, d{-0.01, -0.02, -0.01};
  const std::vector<double> f{0.0, 0.2, 0.1, 0.2, 0.0, 0.3, 0.1, 0.3, 0.0};
  const std::vector<double> ewin{0.0, 1.0, 0.0};  // sqrt(sin(i * pi / 2)), the last 0
  const std::vector<int> trj{0, 1, 2, 0};         // with the guard after the last point
  const double km = 1.0, kf = 0.9, kc = 1.0, kd = 1.0, force = 0.001, amp = 0.8, freq = 50.0;
  const double rate = 0.004 * kSr;
  int idx = 0, exti = 0;
  double phs = 0;

  void update() {
    for (int i = 0; i < kLen; ++i) {
      v[i] = v[i] + ewin[i] * ext[exti];
      if (++exti >= kLen) exti = 0;
      double a = 0;
      for (int j = 0; j < kLen; ++j)
        if (f[i * kLen + j] != 0) a = a + f[i * kLen + j] * kf * (x1[j] - x1[i]);
      v[i] = v[i] + (a + d[i] * kd * (x1[i] - x2[i]) - c[i] * kc * x1[i]) / (m[i] * km);
      x0[i] = x0[i] + v[i];
    }
    for (int j = 0; j < kLen; ++j) {
      x3[j] = x2[j];
      x2[j] = x1[j];
      x1[j] = x0[j];
    }
  }

  std::vector<double> period() {
    for (int n = 0; n < kKsmps; ++n) {
      ext[exti] = force;
      if (++exti >= kLen) exti = 0;
      if (static_cast<double>(idx) >= rate) {
        update();
        idx = 0;
      }
      ++idx;
    }
    const double u = idx / rate, inc = freq * (trj.size() - 1) * (1.0 / kSr);
    const auto pos = [&](int k) { return x1[k] + u * (0.5 * (x2[k] - x3[k]) + u * (0.5 * (x2[k] + x3[k]) - x1[k])); };
    std::vector<double> out;
    for (int n = 0; n < kKsmps; ++n) {
      const int ph = static_cast<int>(phs);
      const double x = phs - ph, y1 = pos(trj[ph]), y2 = pos(trj[ph + 1]);
      out.push_back(amp * (y1 + x * (y2 - y1)));
      phs += inc;
      if (phs >= 3.0) phs -= 3.0;
    }
    return out;
  }
};

TEST_F(EndToEnd, AThreeMassNetworkRendersAsComputedIndependently) {
  const auto patch = write("three.toml", R"toml(
[options]
sr = 1000
ksmps = 5

[table.1]
values = [0.0, 0.5, -0.25]
[table.2]
values = [0.0, 0.01, 0.0]
[table.3]
values = [1.0, 1.5, 2.0]
[table.4]
values = [0.0, 0.2, 0.1,  0.2, 0.0, 0.3,  0.1, 0.3, 0.0]
[table.5]
values = [0.1, 0.2, 0.1]
[table.6]
values = [-0.01, -0.02, -0.01]
[table.7]
values = [0, 1, 2]

[instr.net]
code = """
scanu(1, 0.004, 2, 3, 4, 5, 6, 1.0, 0.9, 1.0, 1.0, 0.3, 0.7, 0.5, 0, 0.001, 0, 1)
asig = scans(0.8, 50, 7, 1, 2)
out(asig)
"""

[[note]]
instr = "net"
start = 0
dur = 0.2
)toml");
  const auto out = dir / "three.wav";
  const RunResult r = render(patch, out, "--sample-format double");
  ASSERT_EQ(r.status, 0) << r.err;
  const Audio a = read(out);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.format & SF_FORMAT_SUBMASK, SF_FORMAT_DOUBLE);
  ASSERT_EQ(a.frames(), 200u);
  ThreeMasses ref;
  std::vector<double> expected;
  for (int p = 0; p < 40; ++p) {
    const auto block = ref.period();
    expected.insert(expected.end(), block.begin(), block.end());
  }
  EXPECT_GT(peak(expected), 0.1);  // the network moves: the comparison means something
  // 64-bit samples are written as computed: the same operations give the same bits.
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(a.samples[i], expected[i]) << "sample " << i;
}

TEST_F(EndToEnd, PcmFormatsClipAndCountTheClippedSamples) {
  const auto patch = write("p.toml",
                           "[options]\nsr = 1000\nksmps = 10\n[instr.loud]\ncode = '''\na1 = oscil(2, 125)\nout(a1)\n'''\n"
                           "[[note]]\ninstr = \"loud\"\nstart = 0\ndur = 0.08\n");
  const auto out = dir / "loud.wav";
  const RunResult r = render(patch, out, "--sample-format pcm16");
  ASSERT_EQ(r.status, 0) << r.err;
  // 2 sin(2 pi i / 8) is beyond full scale at 6 of every 8 samples.
  EXPECT_THAT(r.err, HasSubstr("60 clipped"));
  const Audio a = read(out);
  ASSERT_EQ(a.frames(), 80u);
  EXPECT_EQ(a.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_LE(peak(a.samples), 1.0);
  EXPECT_NEAR(peak(a.samples), 1.0, 1e-4);
}

// A stereo render of several of the writer's blocks, periods of 7 frames
// across their edges: every frame reaches the file once and in order (left
// the frame's number, right its negative), also when a note ends the run
// early, which keeps every period before the one that ended it.
struct LongRenderCase {
  std::string stopper;  // a note after the counting one
  int status;
  std::size_t frames;
};

TEST_F(EndToEnd, ALongRenderKeepsEveryFrameInOrder) {
  const std::string count = R"toml(
[options]
sr = 1000
ksmps = 7
channels = 2
duration = 40
[table.7]
values = [0, 1, 2]
[instr.count]
code = '''
a1 = line(0, 40, 40000)
a2 = line(0, 40, -40000)
out(a1, a2)
'''
[[note]]
instr = "count"
start = 0
dur = 41
)toml";
  const std::string stopAt30 =
      "[instr.stop]\ncode = 'a1 = scans(0.5, 100, 7, 5)'\n[[note]]\ninstr = \"stop\"\nstart = 30\ndur = 1\n";
  for (const LongRenderCase& c : {LongRenderCase{"", 0, 40000u}, LongRenderCase{stopAt30, 1, 29995u}}) {
    const auto out = dir / "out.wav";
    const RunResult r = render(write("p.toml", count + c.stopper), out, "--sample-format double");
    ASSERT_EQ(r.status, c.status) << r.err;
    const Audio a = read(out);
    ASSERT_TRUE(a.ok) << "the file is closed properly";
    ASSERT_EQ(a.frames(), c.frames) << r.err;
    for (std::size_t n = 0; n < a.frames(); ++n) {
      ASSERT_NEAR(a.samples[2 * n], static_cast<double>(n), 1e-6) << "frame " << n;
      ASSERT_NEAR(a.samples[2 * n + 1], -static_cast<double>(n), 1e-6) << "frame " << n;
    }
  }
}

// A ring of four masses updated every `rate` seconds for `dur` seconds, and
// the height of its picture: one row per update, and on a long render with
// fast updates no more rows than the engine keeps (every fourth update of
// 5999 here: rows stay evenly spaced in time).
struct DisplayCase {
  const char* rate;
  const char* dur;
  unsigned rows;
};

TEST_F(EndToEnd, DisplayDrawsEveryGraphWithOneRowPerUpdate) {
  for (const DisplayCase& c : {DisplayCase{"0.01", "0.2", 19u}, DisplayCase{"0.001", "6", 1500u}}) {
    const auto patch = write("p.toml", std::string(R"toml(
[options]
sr = 1000
ksmps = 10
[table.1]
values = [0, 0, 0, 0]
[table.2]
values = [1, 1, 1, 1]
[table.3]
gen = "ring"
masses = 4
value = 0.1
[table.4]
values = [0, 1, 0, -1]
[instr.ring]
code = "scanu(4, )toml") + c.rate + R"toml(, 1, 2, 3, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1)"
[[note]]
instr = "ring"
start = 0
dur = )toml" + c.dur + "\n");
    const auto pics = dir / "pics";
    const RunResult r = render(patch, dir / "out.wav", "--display '" + pics.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The bare strip beside the picture that reads holds one row per update kept.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, (pics / "ring-1-rows.png").c_str()), 0) << r.err;
    EXPECT_EQ(image.width, 256u);  // 4 masses, 64 pixels each
    EXPECT_EQ(image.height, c.rows) << "updates every " << c.rate << " s for " << c.dur << " s";
    png_image_free(&image);
    png_image plot{};
    plot.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&plot, (pics / "ring-1.png").c_str()), 0) << r.err;
    EXPECT_GT(plot.width, image.width);    // axes and a colour scale around the rows
    EXPECT_GE(plot.height, image.height);  // and a title above them
    png_image_free(&plot);
    EXPECT_THAT(r.err, HasSubstr("picture " + (pics / "ring-1-rows.png").string()));
  }
}

TEST_F(EndToEnd, QuietDropsMessagesButNotErrors) {
  const auto patch = write("p.toml", toneAnd("a1 = oscil(1, 10, 9)\nout(a1)"));
  const RunResult loud = render(patch, dir / "a.wav");
  const RunResult quiet = render(patch, dir / "b.wav", "-q");
  EXPECT_EQ(loud.status, 3);
  EXPECT_EQ(quiet.status, 3);
  EXPECT_THAT(loud.err, HasSubstr("rendered 1.000 s"));
  EXPECT_THAT(quiet.err, Not(HasSubstr("rendered")));
  EXPECT_THAT(quiet.err, HasSubstr("init error in instr other, note 2 at 0.5 s: oscil: table 9 not found"));
  EXPECT_THAT(quiet.err, Not(HasSubstr("\r")));  // no progress bar when stderr is not a terminal
}

TEST_F(EndToEnd, CommandLineMistakesEndWithStatusTwo) {
  const auto patch = write("p.toml", toneAnd("out(0)"));
  const std::string p = "'" + patch.string() + "'";
  const std::string module = " --module '" PLOVEX_MODULE_PATH "'";
  struct Case {
    std::string args;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {"render " + p + module, "expected an output file"},
           {"render -o x.wav" + module, "expected a patch file"},
           {"render " + p + " -o x.mp3" + module, "expected an output file ending in .wav, .flac or .aiff"},
           {"render " + p + " -o x.wav --sample-format int8" + module, "expected float, double, pcm16 or pcm24"},
           {"render " + p + " -o x.wav --loud" + module, "unexpected argument '--loud'"},
           {"render " + p + " -o x.wav --module /no/such/module.so", "module"},
           {"render '" + (dir / "none.toml").string() + "' -o x.wav" + module, "cannot read the patch file"},
           {"--bogus render " + p + " -o x.wav" + module, "--bogus"},
           {"info /no/such/module.so", "cannot load module /no/such/module.so"},
           {"info --module /no/such/module.so", "cannot load module /no/such/module.so"},
           {"", "A subcommand is required"},
           {"dance " + p, "subcommand"},
       }) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.args;
  }
}

TEST_F(EndToEnd, AnOutputThatCannotBeWrittenIsAMistakeFoundBeforeTheRender) {
  const auto patch = write("p.toml", toneAnd("out(0)"));
  const RunResult r = render(patch, dir / "no-such-folder" / "out.wav");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("cannot write"));
  EXPECT_THAT(r.err, Not(HasSubstr("rendered")));
}

// The file system refuses more than a few KiB (a file size limit, its signal
// ignored so that the write fails instead): the run ends, and what was
// written is a file that reads back with the tone's own samples.
TEST_F(EndToEnd, AnOutputThatFailsDuringTheRunEndsItAndStaysReadable) {
  const auto patch = write("p.toml", toneAnd("out(0)"));
  const auto out = dir / "out.wav";
  const RunResult r = run("render '" + patch.string() + "' -o '" + out.string() +
                              "' --sample-format double --module '" PLOVEX_MODULE_PATH "'",
                          "trap '' XFSZ; ulimit -f 4; ");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("cannot write"));
  EXPECT_THAT(r.err, HasSubstr("stopped early"));
  const Audio a = read(out);
  ASSERT_TRUE(a.ok) << "the file is closed properly";
  EXPECT_GT(a.frames(), 100u);
  EXPECT_LT(a.frames(), 1000u);
  for (std::size_t n = 0; n < a.frames(); ++n)
    ASSERT_NEAR(a.samples[n], 0.5 * std::sin(2 * M_PI * 50 * static_cast<double>(n) / 1000), 1e-9) << n;
}

// Notes that start together are set up in the order of their instruments in
// the file, whatever the order of the notes: a scanner set up before its
// network ends the run.
TEST_F(EndToEnd, NotesStartInTheOrderOfTheirInstrumentsInTheFile) {
  const std::string tables =
      "[options]\nsr = 1000\nksmps = 10\n[table.1]\nvalues = [0, 0, 0]\n[table.2]\nvalues = [1, 1, 1]\n"
      "[table.3]\nvalues = [0, 0.1, 0, 0.1, 0, 0.1, 0, 0.1, 0]\n[table.4]\nvalues = [0, 1, 0]\n[table.7]\nvalues = [0, 1, 2]\n";
  const std::string net = "[instr.net]\ncode = 'scanu(4, 0.01, 1, 2, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1)'\n";
  const std::string reader = "[instr.reader]\ncode = '''\na1 = scans(0.5, 100, 7, 1)\nout(a1)\n'''\n";
  const std::string notes = "[[note]]\ninstr = \"reader\"\nstart = 0\ndur = 0.1\n[[note]]\ninstr = \"net\"\nstart = 0\ndur = 0.1\n";
  const RunResult netFirst = render(write("a.toml", tables + net + reader + notes), dir / "a.wav");
  EXPECT_EQ(netFirst.status, 0) << netFirst.err;
  const RunResult readerFirst = render(write("b.toml", tables + reader + net + notes), dir / "b.wav");
  EXPECT_EQ(readerFirst.status, 1);
  EXPECT_THAT(readerFirst.err, HasSubstr("in instr reader, note 1 at 0 s: scans: No scan synthesis net specified"));
}

// Every bundled example renders cleanly: no error, no sample beyond full
// scale or not finite, and sound from start to end.
class BundledExamples : public EndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(BundledExamples, RenderCleanly) {
  const std::filesystem::path patch = std::filesystem::path(PLOVEX_EXAMPLES) / (std::string(GetParam()) + ".toml");
  const auto out = dir / "out.wav";
  const RunResult r = render(patch, out, "-q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Audio a = read(out);
  ASSERT_TRUE(a.ok);
  ASSERT_GT(a.frames(), 0u);
  EXPECT_TRUE(std::all_of(a.samples.begin(), a.samples.end(), [](double x) { return std::isfinite(x); }));
  EXPECT_LE(peak(a.samples), 1.0);
  // No stretch of a second without sound, but the last one (the notes fade out).
  const std::size_t second = static_cast<std::size_t>(a.sampleRate * a.channels);
  for (std::size_t at = 0; at + 2 * second <= a.samples.size(); at += second / 2)
    EXPECT_GT(peak(a.samples, at, at + second), 0.01) << GetParam() << " is silent from " << at / a.channels << " frames on";
}

// The bundled examples that play from a file of the examples folder: a
// sound file as their input, a MIDI file as their player.
struct WithFile {
  const char* patch;
  const char* option;  // --input or --midi
  const char* file;
};

class BundledExamplesWithFiles : public EndToEnd, public ::testing::WithParamInterface<WithFile> {};

TEST_P(BundledExamplesWithFiles, RenderCleanly) {
  const WithFile& c = GetParam();
  const std::filesystem::path examples = PLOVEX_EXAMPLES;
  const auto out = dir / "out.wav";
  const RunResult r = render(examples / (std::string(c.patch) + ".toml"), out,
                             std::string("-q --strict ") + c.option + " '" + (examples / c.file).string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Audio a = read(out);
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(std::all_of(a.samples.begin(), a.samples.end(), [](double x) { return std::isfinite(x); }));
  EXPECT_LE(peak(a.samples), 1.0);
  EXPECT_GT(peak(a.samples), 0.1);
  const std::size_t second = static_cast<std::size_t>(a.sampleRate * a.channels);
  for (std::size_t at = 0; at + 2 * second <= a.samples.size(); at += second / 2)
    EXPECT_GT(peak(a.samples, at, at + second), 0.01) << c.patch << " is silent from " << at / a.channels << " frames on";
  // The notes end along their envelopes' release: the last frame is silent.
  EXPECT_LE(std::fabs(a.samples.back()), 3.2e-5);
}

INSTANTIATE_TEST_SUITE_P(Examples, BundledExamplesWithFiles,
                         ::testing::Values(WithFile{"breath-membrane", "--input", "breath.wav"},
                                           WithFile{"pedal-strings", "--midi", "pedal-chords.mid"}),
                         [](const auto& info) {
                           std::string name = info.param.patch;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// No bundled example comes near the subnormal range, so flushing it to zero
// leaves every 64-bit sample as it was.
TEST_P(BundledExamples, FlushingDenormalsChangesNoSample) {
  const std::filesystem::path patch = std::filesystem::path(PLOVEX_EXAMPLES) / (std::string(GetParam()) + ".toml");
  const RunResult kept = render(patch, dir / "kept.wav", "-q --sample-format double");
  const RunResult flushed = render(patch, dir / "flushed.wav", "-q --sample-format double --flush-denormals");
  ASSERT_EQ(kept.status, 0) << kept.err;
  ASSERT_EQ(flushed.status, 0) << flushed.err;
  EXPECT_EQ(flushed.err, "");
  const Audio a = read(dir / "kept.wav");
  const Audio b = read(dir / "flushed.wav");
  ASSERT_TRUE(a.ok && b.ok);
  ASSERT_EQ(a.samples.size(), b.samples.size());
  for (std::size_t i = 0; i < a.samples.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(a.samples[i]), std::bit_cast<std::uint64_t>(b.samples[i])) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Examples, BundledExamples,
                         ::testing::Values("struck-string", "bowed-network", "extended-ring-stereo", "output-table",
                                           "xscanmap-pitch", "tutorial/1-struck", "tutorial/2-bowed",
                                           "tutorial/3-matrix", "tutorial/4-moving-scanner", "plucked-stiff-string",
                                           "struck-plate", "hex-membrane"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           std::replace(name.begin(), name.end(), '/', '_');
                           return name;
                         });

}  // namespace
}  // namespace plovex::render::test
