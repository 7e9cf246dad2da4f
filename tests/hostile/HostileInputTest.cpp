// Every argument of the six opcodes, one at a time, given NaN, infinities,
// signed zeros, the largest and smallest normal magnitudes and 2^31 either
// side, and the matrix file input given hostile texts.  Each run must end
// by itself with a status the command documents, with no sanitizer report,
// and leave an audio file that holds what that status promises.

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::int64_t kFrames = 80;  // 5 periods of 16 at 4000 Hz

// One statement of each opcode with sound arguments: a dense and an
// extended network of 8 masses, read, mapped and pushed.
struct Statement {
  const char* opcode;
  const char* outputs;  // with the `=`, or ""
  std::vector<std::string> args;
};
const std::vector<Statement>& statements() {
  static const std::vector<Statement> s{
      {"scanu", "", {"-3", "0.001", "1", "2", "4", "5", "6", "1", "1", "1", "1", "0.3", "0.7", "0", "0", "0", "0", "1"}},
      {"scans", "a1 = ", {"0.5", "110", "7", "1", "4"}},
      {"xscanu", "", {"-3", "0.001", "1", "2", "\"ring8.matrix\"", "5", "6", "1", "0.1", "1", "1", "0.3", "0.7", "0", "0", "0", "0", "2"}},
      {"xscans", "a2 = ", {"0.5", "110", "7", "2", "4"}},
      {"xscanmap", "kpos, kvel = ", {"2", "1", "1", "3"}},
      {"xscansmap", "", {"0.1", "0", "2", "1", "1", "3"}},
  };
  return s;
}

// The values, as set-up expressions (computed when the note starts, so that
// they reach the opcode as they are).
constexpr std::array<const char*, 9> kValues{
    "iinf - iinf", "iinf", "-iinf", "0", "-0", "1e308", "1e-308", "2147483648", "-2147483648"};

// Texts for the matrix file (the test's folder holds `folder` and `fifo`).
const std::vector<std::string>& hostileTexts() {
  static const std::vector<std::string> t{std::string(300, 'x') + ".matrix", "missing.matrix", "folder", "fifo",
                                          "%n%n%s%n.matrix"};
  return t;
}

struct Case {
  std::size_t statement;
  std::size_t arg;
};
void PrintTo(const Case& c, std::ostream* os) { *os << statements()[c.statement].opcode << " argument " << c.arg + 1; }

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (std::size_t s = 0; s < statements().size(); ++s)
    for (std::size_t a = 0; a < statements()[s].args.size(); ++a) cases.push_back({s, a});
  return cases;
}

std::string patchWith(const Case& c, const std::string& replacement) {
  std::string code = "ihuge = 1e308\niinf = ihuge * 10\n";
  for (std::size_t s = 0; s < statements().size(); ++s) {
    const Statement& st = statements()[s];
    code += std::string(st.outputs) + st.opcode + "(";
    for (std::size_t a = 0; a < st.args.size(); ++a)
      code += (a ? ", " : "") + (s == c.statement && a == c.arg ? replacement : st.args[a]);
    code += ")\n";
  }
  code += "out(a1 + a2 + kpos * 0.001)\n";
  return R"([options]
sr = 4000
ksmps = 16
duration = 0.02
[table.1]
gen = "fill"
size = 8
value = 0
[table.2]
gen = "fill"
size = 8
value = 1
[table.3]
gen = "segments"
size = 5
points = [0, 2, 1, 2, 0]
[table.4]
gen = "ring"
masses = 8
value = 0.1
[table.5]
gen = "fill"
size = 8
value = 0.01
[table.6]
gen = "fill"
size = 8
value = -0.01
[table.7]
gen = "range"
size = 8
start = 0
step = 1
[instr.h]
code = """
)" + code + R"("""
[[note]]
instr = "h"
start = 0
dur = 0.02
)";
}

// The scratch folder of a run: the ring's matrix file, and a folder and a
// named pipe where a file is expected.
class HostileFolder : public EndToEnd {
 protected:
  HostileFolder() {
    write("ring8.matrix", "<MATRIX>\n0 1\n1 0\n1 2\n2 1\n2 3\n3 2\n3 4\n4 3\n4 5\n5 4\n5 6\n6 5\n6 7\n7 6\n7 0\n0 7\n</MATRIX>\n");
    std::filesystem::create_directory(dir / "folder");
    ::mkfifo((dir / "fifo").c_str(), 0600);
  }
};

class HostileInput : public HostileFolder, public ::testing::WithParamInterface<Case> {
 protected:

  // Renders the patch with `replacement` in the case's argument and checks
  // what every run must do; gives what it printed.
  std::string renderChecked(const std::string& replacement) {
    const Case c = GetParam();
    const auto patch = write("h.toml", patchWith(c, replacement));
    const auto out = dir / "h.wav";
    std::filesystem::remove(out);
    const RunResult r = render(patch, out, "--sample-format double");
    const std::string what = std::string(statements()[c.statement].opcode) + " argument " + std::to_string(c.arg + 1) +
                             " = " + replacement + "\n" + r.err;
    // Ended by itself (not by a signal), with no sanitizer report.
    EXPECT_NE(r.status, -1) << what;
    for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer"})
      EXPECT_THAT(r.err, Not(HasSubstr(report))) << what;
    // 0: no error, every sample finite; 3: rendered to the end with errors
    // or samples that are not finite; 1: ended early.
    const bool errors = r.err.find("init error") != std::string::npos || r.err.find("perf error") != std::string::npos ||
                        r.err.find("fatal error") != std::string::npos;
    const Audio a = read(out);
    EXPECT_TRUE(a.ok) << "no valid audio file: " << what;
    const bool allFinite = std::all_of(a.samples.begin(), a.samples.end(), [](double x) { return std::isfinite(x); });
    switch (r.status) {
      case 0:
        EXPECT_FALSE(errors) << what;
        EXPECT_TRUE(allFinite) << what;
        EXPECT_EQ(a.frames(), static_cast<std::size_t>(kFrames)) << what;
        break;
      case 3:  // errors reported, or samples that are not finite (and said so)
        EXPECT_TRUE(errors || (!allFinite && r.err.find("not finite") != std::string::npos)) << what;
        EXPECT_EQ(a.frames(), static_cast<std::size_t>(kFrames)) << what;
        break;
      case 1:
        EXPECT_THAT(r.err, HasSubstr("stopped early")) << what;
        EXPECT_LE(a.frames(), static_cast<std::size_t>(kFrames)) << what;
        break;
      default:
        ADD_FAILURE() << "exit status " << r.status << ": " << what;
    }
    return r.err;
  }
};

TEST_P(HostileInput, EveryValueAndTextEndsCleanly) {
  const Case c = GetParam();
  for (const char* v : kValues) {
    SCOPED_TRACE(v);
    renderChecked(v);
  }
  if (statements()[c.statement].args[c.arg].front() != '"') return;
  for (const auto& text : hostileTexts()) {
    SCOPED_TRACE(text);
    const std::string err = renderChecked("\"" + text + "\"");
    // The network is not set up, and its message names the file as written
    // (a format directive in the name is not interpreted).
    EXPECT_THAT(err, HasSubstr("init error in instr h")) << err;
    if (text.size() < 256) {
      EXPECT_THAT(err, HasSubstr(text)) << err;
    }
  }
}

// The patch itself, untouched, renders without a report and is not silent:
// every hostile run starts from a sound one.
TEST_F(HostileFolder, ThePatchIsSoundWithoutAHostileValue) {
  const RunResult r = render(write("h.toml", patchWith({SIZE_MAX, SIZE_MAX}, "")), dir / "h.wav", "--sample-format double");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("error in instr")));
  const Audio a = read(dir / "h.wav");
  ASSERT_EQ(a.frames(), static_cast<std::size_t>(kFrames));
  double peak = 0;
  for (double x : a.samples) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.0);
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(statements()[info.param.statement].opcode) + "_arg" + std::to_string(info.param.arg + 1);
}

INSTANTIATE_TEST_SUITE_P(Opcodes, HostileInput, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace plovex::render::test
