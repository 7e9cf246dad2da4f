// Generated networks end to end: a [matrix.NAME] section read by xscanu,
// `plovex matrix`, the stability check before the first sample and the
// modal frequencies that `plovex info --modes` prints.

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A struck 4 × 4 torus read row by row; `source` names its matrix.
std::string plate(const std::string& source, const std::string& matrixSection) {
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
  EXPECT_THAT(slurp(mat), HasSubstr("<MATRIX>\n0 1\n0 3\n0 4\n0 12\n"));

  const auto named = write("named.toml", plate("torus", "[matrix.torus]\ngen = \"grid\"\nrows = 4\ncols = 4\nwrap = true\n"));
  const auto fromFile = write("file.toml", plate("plate.mat", ""));
  const RunResult a = render(named, dir / "named.wav", "--sample-format double");
  const RunResult b = render(fromFile, dir / "file.wav", "--sample-format double");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_THAT(a.err, Not(HasSubstr("warning")));  // the name is the patch's matrix, not a missing file
  const Audio x = read(dir / "named.wav"), y = read(dir / "file.wav");
  ASSERT_TRUE(x.ok && y.ok);
  ASSERT_EQ(x.samples.size(), 4000u);
  double peak = 0;
  for (double v : x.samples) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01);  // the plate sounds: the comparison means something
  EXPECT_EQ(x.samples, y.samples);
}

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
  const RunResult r = run("matrix hex rows=4 cols=5 --picture '" + png.string() + "' --trajectory snake > '" + (dir / "hex.mat").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(slurp(dir / "hex.mat"), HasSubstr("</MATRIX>\n"));
  EXPECT_GT(std::filesystem::file_size(png), 500u);
}

}  // namespace
}  // namespace plovex::render::test
