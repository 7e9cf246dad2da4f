// Generated networks end to end: a [matrix.NAME] section read by xscanu,
// `plovex matrix`, the stability check before the first sample and the
// modal frequencies that `plovex info --modes` prints.

#include "EndToEndSupport.h"

#include <plovex/analysis/Stability.h>
#include <plovex/patch/TableGenerators.h>
#include <plovex/patch/Topology.h>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A struck 4 × 4 torus read row by row; `source` names its matrix.
std::string plate(const std::string& source, const std::string& matrixSection) {
  // The matrix section is spliced in between [options] and the first table; an empty string leaves
  // the patch without one. `source` lands inside the quotes of xscanu's matrix argument, so one
  // text serves both a section name and a file name. Tables 1, 2, 4 and 5 have size 16 because the
  // torus has 4 × 4 masses: a caller with other rows or cols would need other sizes here, and
  // another trajectory in table 6.
  return R"toml(
[options]
sr = 8000
ksmps = 16
)toml" + matrixSection + R"toml(
[table.1]
gen = "fill"
size = 16
value = 0.0
[table.2]
gen = "fill"
size = 16
value = 1.0
[table.3]
gen = "sine"
size = 5
partials = [1.0]
[table.4]
gen = "fill"
size = 16
value = 0.02
[table.5]
gen = "fill"
size = 16
value = -0.01
[table.6]
gen = "trajectory"
shape = "grid"
rows = 4
cols = 4
order = "spiral"

[instr.plate]
code = """
xscanu(-3, 0.002, 1, 2, ")toml" + source + R"toml(", 4, 5, 1, 0.2, 1, 1, 0.2, 0.7, 0, 0, 0, 0, 1)
asig = xscans(0.5, 220, 6, 1, 2)
out(asig)
"""

[[note]]
instr = "plate"
start = 0
dur = 0.5
)toml";
}

TEST_F(EndToEnd, ANamedMatrixIsReadByXscanuExactlyAsTheSameTextFromAFile) {
  const auto mat = dir / "plate.mat";
  const RunResult made = run("matrix grid rows=4 cols=4 wrap=true -o '" + mat.string() + "'");
  ASSERT_EQ(made.status, 0) << made.err;
  // Mass 0 is a corner, so its four links show plain and wrapped neighbours together: 1 to the
  // right, 4 below, 3 at the other end of row 0 and 12 at the other end of column 0. Without
  // wrap=true the lines for 3 and 12 would be absent.
  EXPECT_THAT(slurp(mat), HasSubstr("<MATRIX>\n0 1\n0 3\n0 4\n0 12\n"));

  const auto named = write("named.toml", plate("torus", "[matrix.torus]\ngen = \"grid\"\nrows = 4\ncols = 4\nwrap = true\n"));
  const auto fromFile = write("file.toml", plate("plate.mat", ""));
  // Both renders write doubles, so the exact comparison at the end is not blurred by rounding to a
  // narrower format.
  const RunResult a = render(named, dir / "named.wav", "--sample-format double");
  const RunResult b = render(fromFile, dir / "file.wav", "--sample-format double");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_THAT(a.err, Not(HasSubstr("warning")));  // the name is the patch's matrix, not a missing file
  const Audio x = read(dir / "named.wav"), y = read(dir / "file.wav");
  ASSERT_TRUE(x.ok && y.ok);
  // 0.5 s at 8000 samples a second gives 4000. The check also keeps two empty files from passing
  // as equal.
  ASSERT_EQ(x.samples.size(), 4000u);
  double peak = 0;
  for (double v : x.samples) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01);  // the plate sounds: the comparison means something
  EXPECT_EQ(x.samples, y.samples);
}

// All cases share one output path, so a file left behind by one case would also fail the cases
// after it.
TEST_F(EndToEnd, MatrixCommandMistakesEndWithStatusTwoAndWriteNothing) {
  struct Case {
    std::string args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"matrix blob masses=3", "unknown shape 'blob'"},
      {"matrix grid rows=3", "needs 'cols'"},
      {"matrix chain masses=0", "masses: expected masses from 1 to 4096, found 0"},
      {"matrix chain masses=4 wrap=true", "the shape 'chain' takes 'masses', not 'wrap'"},
      {"matrix chain masses", "expected KEY=VALUE"},
      {"matrix chain masses=x", "expected a number, true or false for masses"},
      {"matrix stiff masses=8", "take 'second-neighbour' (neighbours and second neighbours, all springs alike) for xscanu"},
  };
  for (const auto& c : cases) {
    const auto out = dir / "never.mat";
    const RunResult r = run(c.args + " -o '" + out.string() + "'");
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
  }
}

TEST_F(EndToEnd, MatrixCommandDrawsTheNetworkAndItsTrajectory) {
  const auto png = dir / "hex.png";
  // Without `-o` the matrix text goes to standard output, and the shell redirection puts it in
  // hex.mat.
  const RunResult r = run("matrix hex rows=4 cols=5 --picture '" + png.string() + "' --trajectory snake > '" + (dir / "hex.mat").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(slurp(dir / "hex.mat"), HasSubstr("</MATRIX>\n"));
  EXPECT_GT(std::filesystem::file_size(png), 500u);
}

// A ring of 16 masses started in its second mode, mass 2 read at every
// sample: 4000 updates per second.
std::string ringInMode(double kf) {
  // Partial 1 is 0 and partial 2 is 1, so two whole waves fit round the 16 masses and mass 2, an
  // eighth of the way round, starts on a crest. Damping reads the all-zero table 1, so the mode
  // does not die away while it is measured. The rate of 0.00025 s is 10 samples at 40000, hence
  // ten control periods for each update. The single {} takes kf; any other brace added to this
  // text must be doubled for fmt.
  return fmt::format(R"toml(
[options]
sr = 40000
ksmps = 1
[matrix.ring]
gen = "ring"
masses = 16
[table.1]
gen = "fill"
size = 16
value = 0.0
[table.2]
gen = "fill"
size = 16
value = 1.0
[table.3]
gen = "sine"
size = 16
partials = [0, 1]

[instr.ring]
code = """
xscanu(3, 0.00025, 1, 2, "ring", 1, 1, 1, {}, 0, 0, 0, 0, 0, 0, 0, 0, 1)
kpos, kvel = xscanmap(1, 0.5, 0, 2)
out(kpos)
"""

[[note]]
instr = "ring"
start = 0
dur = 1
)toml",
                     kf);
}

// Upward zero crossings, each placed between its two samples.
double measuredFrequency(const std::vector<double>& s, double sr) {
  std::vector<double> at;
  // The straight line between the two samples gives the fraction: -1 followed by 3 crosses at -1 /
  // (-1 - 3) = 0.25 of a sample after the first. The strict `<` on one side and `>=` on the other
  // count a sample of exactly 0 once and keep the divisor from being 0.
  for (std::size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) at.push_back(static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
  // One crossing spans no period, and with none there is no front or back to read.
  if (at.size() < 2) return 0;
  // n crossings enclose n - 1 periods: crossings at 10, 110 and 210 give 2 / 200 × 40000 = 400 Hz.
  // Averaging over the whole span makes the error at its two ends small.
  return static_cast<double>(at.size() - 1) / (at.back() - at.front()) * sr;
}

TEST_F(EndToEnd, ARingStartedInAModeRingsAtTheFrequencyInfoModesGives) {
  const auto patch = write("ring.toml", ringInMode(0.3));
  const auto listing = dir / "modes.txt";
  const RunResult info = run("info --modes '" + patch.string() + "' --module '" PLOVEX_MODULE_PATH "' > '" + listing.string() + "'");
  ASSERT_EQ(info.status, 0) << info.err;
  const std::string text = slurp(listing);
  EXPECT_THAT(text, HasSubstr("xscanu network of 16 masses, 4000 updates per second: stable"));
  // The third row: the first mode is the still ring, the second its first wave.
  std::istringstream rows(text);
  std::string line;
  double printed = 0;
  // Lines that do not begin with three numbers fail the extraction and are passed over, so
  // headings need no special case.
  while (std::getline(rows, line)) {
    std::istringstream cols(line);
    int mode = 0;
    double lambda = 0, hz = 0;
    if (cols >> mode >> lambda >> hz && mode == 3) printed = hz;
  }
  // `printed` stays 0 when no row matched; stopping here keeps that 0 from becoming the divisor
  // below.
  ASSERT_GT(printed, 100.0) << text;

  const RunResult r = render(patch, dir / "ring.wav", "--sample-format double");
  ASSERT_EQ(r.status, 0) << r.err;
  const Audio a = read(dir / "ring.wav");
  ASSERT_EQ(a.frames(), 40000u);
  const double heard = measuredFrequency(a.samples, 40000);
  EXPECT_NEAR(heard / printed, 1.0, 0.002) << "heard " << heard << " Hz, printed " << printed << " Hz";
  RecordProperty("heard_hz", fmt::format("{:.4f}", heard));
  RecordProperty("printed_hz", fmt::format("{:.4f}", printed));
}

// The ring of ringInMode with its k_f given by `setup` (statements before
// xscanu, which reads kf) and two notes whose p4 is 0.1 and 1.1.
std::string ringWith(const std::string& setup) {
  // The 0 is a placeholder: it makes the k_f argument read `0`, which the search two lines down
  // depends on.
  std::string text = ringInMode(0);
  text.replace(text.find("xscanu("), 0, setup + "\n");
  // The pattern is 16 characters long and its first 0 is k_f, the only argument that changes. If
  // the argument list in ringInMode is edited so that the pattern no longer occurs, find returns
  // npos and replace throws std::out_of_range.
  text.replace(text.find("1, 1, 1, 0, 0, 0"), 16, "1, 1, 1, kf, 0, 0");
  const auto notes = text.find("[[note]]");
  text = text.substr(0, notes) +
         "[[note]]\ninstr = \"ring\"\nstart = 0\ndur = 0.1\np = [0.1]\n[[note]]\ninstr = \"ring\"\nstart = 0\ndur = 0.1\np = [1.1]\n";
  return text;
}

TEST_F(EndToEnd, TheCheckTakesTheValuesKnownWhenANoteStarts) {
  struct Case {
    std::string setup;
    std::string warning;  // empty: none
  };
  // The ring passes with k_f at 0.3 and is reported at 1.1 and 1.2. With `kf = p4` only the second
  // note, at 1.1, is over the limit, so the message names it; with a constant 1.2 both notes are,
  // and no note is named.
  const std::vector<Case> cases = {
      {"kf = 0.3", ""},
      {"kf = 0.3 * 4", "xscanu network of 16 masses is unstable"},
      {"kf = p4", "xscanu network of 16 masses (note 2) is unstable"},
      {"kf = line(1.2, p3, 0.1)", "xscanu network of 16 masses is unstable"},
      {"kf = line(0.2, p3, 5)", ""},  // it starts stable: the check takes the start
      {"ka = noise(1, 3)\nkf = ka * 0.1", ""},  // not known before the note runs
  };
  for (const auto& c : cases) {
    const auto patch = write("p.toml", ringWith(c.setup));
    const RunResult r = render(patch, dir / "p.wav");
    // Status 3 is accepted beside 0 because an unstable ring may blow up during the render; the
    // subject here is the warning alone.
    EXPECT_LE(r.status, 3) << c.setup << "\n" << r.err;
    if (c.warning.empty()) {
      EXPECT_THAT(r.err, Not(HasSubstr("unstable"))) << c.setup;
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.warning)) << c.setup << "\n" << r.err;
      // First and last occurrence coincide only if the word appears once, even where both notes
      // are unstable.
      EXPECT_EQ(r.err.find("unstable"), r.err.rfind("unstable")) << "one warning: " << c.setup << "\n" << r.err;
    }
  }
}

TEST_F(EndToEnd, InfoModesSaysWhatItCannotAnalyse) {
  const auto none = write("none.toml", "[instr.a]\ncode = \"out(0)\"\n[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\n");
  const auto listing = dir / "modes.txt";
  const std::string module = " --module '" PLOVEX_MODULE_PATH "' > '" + listing.string() + "'";
  EXPECT_EQ(run("info --modes '" + none.string() + "'" + module).status, 0);
  EXPECT_EQ(slurp(listing), "no network of the patch can be analysed before it runs\n");
  const RunResult missing = run("info --modes '" + (dir / "absent.toml").string() + "'" + module);
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("cannot read the patch file"));
}

// A triangular membrane of uneven masses: the k_f that the check computes
// as its limit, rendered at 0.9 and at 1.1 times that value.
std::string membrane(double kf) {
  // `{}` prints a double in the shortest form that reads back as the same value, so the patch
  // receives the scaled limit without loss. The per-mass tables have size 30 for 5 × 6 masses.
  return fmt::format(R"toml(
[options]
sr = 20000
ksmps = 20
[matrix.m]
gen = "tri"
rows = 5
cols = 6
[table.1]
gen = "fill"
size = 30
value = 0.0
[table.2]
gen = "random"
size = 30
min = 0.5
max = 1.5
seed = 9
[table.3]
gen = "random"
size = 30
min = -0.5
max = 0.5
seed = 4
[table.4]
gen = "fill"
size = 30
value = 0.01
[table.5]
gen = "fill"
size = 30
value = 0.0
[table.6]
gen = "trajectory"
shape = "tri"
rows = 5
cols = 6

[instr.m]
code = """
xscanu(3, 0.0005, 1, 2, "m", 4, 5, 1, {}, 1, 1, 0, 0, 0, 0, 0, 0, 1)
asig = xscans(0.1, 200, 6, 1, 2)
out(asig)
"""

[[note]]
instr = "m"
start = 0
dur = 1
)toml",
                     kf);
}

TEST_F(EndToEnd, ANetworkJustBelowItsComputedLimitStaysFiniteAndJustAboveBlowsUp) {
  // This model repeats the patch of membrane by hand: the same shape, the random masses with seed
  // 9, centring 0.01 and damping 0. The rate is in samples, 0.0005 s × 20000 = 10. A change on one
  // side must be made on the other, or the limit belongs to a different network.
  NetworkModel n;
  const Topology t = makeTopology({"tri", {{"rows", 5}, {"cols", 6}}});
  n.len = 30;
  n.m = genRandom(30, 0.5, 1.5, 9);
  n.c.assign(30, 0.01);
  n.d.assign(30, 0.0);
  n.springs.resize(30);
  // The links are directed and hold both (i, j) and (j, i), so each spring is entered at both of
  // its ends.
  for (const auto& [i, j] : t.links) n.springs[static_cast<std::size_t>(i)].emplace_back(j, 1.0);
  // This must lie above the limit, since the lines below require an unstable verdict before they
  // read kfLimit.
  n.kf = 5;
  n.sampleRate = 20000;
  n.rate = 10;
  const StabilityVerdict v = checkStability(n);
  ASSERT_FALSE(v.stable);
  ASSERT_TRUE(v.kfLimit);
  const double limit = *v.kfLimit;

  struct Case {
    double factor;
    bool finite;
  };
  for (const Case c : {Case{0.9, true}, Case{1.1, false}}) {
    const auto patch = write("m.toml", membrane(c.factor * limit));
    const auto out = dir / "m.wav";
    const RunResult r = render(patch, out, "--sample-format double");
    EXPECT_EQ(r.status, c.finite ? 0 : 3) << r.err;  // a render that blows up says so
    const Audio a = read(out);
    // The full second is expected in both cases: a render that blows up still writes all its
    // frames.
    ASSERT_EQ(a.frames(), 20000u);
    // The bound of 10 also catches a network that is growing but has not yet overflowed to
    // infinity.
    const bool finite = std::all_of(a.samples.begin(), a.samples.end(), [](double x) { return std::isfinite(x) && std::fabs(x) < 10; });
    EXPECT_EQ(finite, c.finite) << c.factor << " x " << limit;
    EXPECT_EQ(r.err.find("warning: xscanu network of 30 masses is unstable") != std::string::npos, !c.finite) << r.err;
    if (!c.finite) {
      EXPECT_THAT(r.err, HasSubstr(fmt::format("k_f ≤ {:.2g} keeps this network stable", roundDownForAdvice(limit))));
    }
  }
  // Under --strict the warning is a patch mistake: nothing is rendered.
  const auto patch = write("m.toml", membrane(1.1 * limit));
  // A fresh file name is needed here, because m.wav already exists from the loop above.
  const RunResult strict = render(patch, dir / "strict.wav", "--strict");
  EXPECT_EQ(strict.status, 2) << strict.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "strict.wav"));
}

}  // namespace
}  // namespace plovex::render::test
