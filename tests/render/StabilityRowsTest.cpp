// What the stability check and `plovex info --modes` say about networks that
// used to be misjudged: one-way springs, negative centring, positive and
// varying damping, overdamped and drifting modes, instruments played only
// from [midi].  One case a row: the patch, the command, what it must say and
// what it must not.

#include "EndToEndSupport.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An xscanu network of `masses` with the given matrix (a [matrix.m] section
// or the name of a file), centring, damping, masses table values and k_f,
// played by one note of 1 s or from [midi].
struct Net {
  int masses = 16;
  std::string matrix;        // a [matrix.m] body; empty: a file "m.mat" written by the case
  std::string centring = "0.0";
  std::string damping = "0.0";
  std::string mass = "1.0";  // a fill value, or "random" for masses 0.5 ... 1.5
  std::string kf = "0.1";
  bool midi = false;
};

Net net(void (*set)(Net&)) {
  Net n;
  set(n);
  return n;
}

std::string patchOf(const Net& n) {
  const std::string masses = n.mass == "random" ? fmt::format("gen = \"random\"\nsize = {}\nmin = 0.5\nmax = 1.5\nseed = 3\n", n.masses)
                                                : fmt::format("gen = \"fill\"\nsize = {}\nvalue = {}\n", n.masses, n.mass);
  const std::string damping = n.damping == "varied" ? fmt::format("gen = \"random\"\nsize = {}\nmin = -0.6\nmax = -0.01\nseed = 5\n", n.masses)
                                                    : fmt::format("gen = \"fill\"\nsize = {}\nvalue = {}\n", n.masses, n.damping);
  std::string text = fmt::format(R"toml(
[options]
sr = 8000
ksmps = 16
{}{}
[table.1]
gen = "fill"
size = {}
value = 0.0
[table.2]
{}
[table.3]
gen = "sine"
size = 5
partials = [1.0]
[table.4]
gen = "fill"
size = {}
value = {}
[table.5]
{}
[table.6]
gen = "range"
size = {}
start = 0
step = 1

[instr.net]
code = """
xscanu(1, 0.001, 1, 2, "{}", 4, 5, 1, {}, 1, 1, 0.3, 0.6, 0, 0, 0, 0, 1)
asig = xscans(0.1, 100, 6, 1, 2)
out(asig)
"""
)toml",
                                 n.midi ? "duration = 0.05\n" : "", n.matrix.empty() ? "" : "[matrix.m]\n" + n.matrix, n.masses, masses, n.masses, n.centring, damping, n.masses,
                                 n.matrix.empty() ? "m.mat" : "m", n.kf);
  text += n.midi ? "[midi]\nchannel = 1\ninstr = \"net\"\n" : "[[note]]\ninstr = \"net\"\nstart = 0\ndur = 1\n";
  return text;
}

// A ring whose mass i is pulled by mass i + 1 only.
std::string oneWayRing(int masses) {
  std::string text = fmt::format("<MATRIX>\n{}\n", masses);
  for (int i = 0; i < masses; ++i) text += fmt::format("{} {}\n", i, (i + 1) % masses);
  return text + "</MATRIX>\n";
}

struct Row {
  const char* what;
  Net net;
  std::string command;  // "render" (with --strict) or "modes"
  std::vector<std::string> says;
  std::vector<std::string> never;
  std::string matrixFile;  // the text of m.mat, when the net names it
};

class Rows : public EndToEnd, public ::testing::WithParamInterface<Row> {};

void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }

TEST_P(Rows, SayWhatIsTrue) {
  const Row& row = GetParam();
  if (!row.matrixFile.empty()) write("m.mat", row.matrixFile);
  const auto patch = write("p.toml", patchOf(row.net));
  std::string said;
  if (row.command == "modes") {
    const auto listing = dir / "modes.txt";
    const RunResult r = run("info --modes '" + patch.string() + "' --module '" PLOVEX_MODULE_PATH "' > '" + listing.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    said = slurp(listing);
  } else {
    const RunResult r = render(patch, dir / "p.wav", "--strict -q");
    said = r.err;
    EXPECT_EQ(r.status, row.says.empty() ? 0 : 2) << said;
  }
  for (const auto& s : row.says) EXPECT_THAT(said, HasSubstr(s)) << said;
  for (const auto& s : row.never) EXPECT_THAT(said, Not(HasSubstr(s))) << said;
}

const std::string grid120 = "gen = \"grid\"\nrows = 10\ncols = 12\n";
const std::string ring16 = "gen = \"ring\"\nmasses = 16\n";

INSTANTIATE_TEST_SUITE_P(
    Stability, Rows,
    ::testing::Values(
        Row{"a damped one-way ring of 129 masses is unstable and the advice lowers k_f",
            net([](Net& n) { n.masses = 129; n.damping = "-0.05"; n.kf = "0.01"; }),
            "render",
            {"xscanu network of 129 masses is unstable: one-way springs", "k_f ≤ 0.0012 keeps this network stable"},
            {"may be unstable"},
            oneWayRing(129)},
        Row{"an undamped one-way ring is mended by damping, not by k_f",
            net([](Net& n) { n.masses = 32; n.kf = "0.01"; }),
            "render",
            {"one-way springs", "d ≤ -0.14 at every mass keeps this network stable"},
            {"k_f ≤", "factor of 1 per update", "inf per second"},
            oneWayRing(32)},
        Row{"negative centring is named and mended by the centring, at any k_f",
            net([](Net& n) { n.masses = 120; n.matrix = grid120; n.centring = "-0.01"; n.kf = "0.01"; }),
            "render",
            {"xscanu network of 120 masses is unstable: negative centring", "c·k_c ≥ 0 at every mass keeps this network stable"},
            {"k_f ≤", "within the bound"},
            ""},
        Row{"positive damping is named and mended with a safe value",
            net([](Net& n) { n.masses = 16; n.matrix = ring16; n.damping = "0.01"; }),
            "render",
            {"is unstable: positive damping", "d·k_d ≤ 0 at every mass"},
            {"λ + 2·damping"}, ""},
        Row{"a too stiff ring says λ and γ, not damping",
            net([](Net& n) { n.masses = 16; n.matrix = ring16; n.damping = "-0.01"; n.kf = "1.1"; }),
            "render",
            {"its fastest mode has λ = 4.4 and the damping γ = −d·k_d/(m·k_m) = 0.01; λ + 2γ = 4.42 is not below 4", "k_f ≤ 0.99"},
            {"λ + 2·damping"}, ""},
        Row{"overdamped modes are shown as such with their decay",
            net([](Net& n) { n.masses = 16; n.matrix = ring16; n.damping = "-0.5"; n.kf = "0.01"; }),
            "modes",
            {"overdamped, ", "stable"},
            {"none"}, ""},
        Row{"varying damping and masses give every mode its own decay",
            net([](Net& n) { n.masses = 16; n.matrix = ring16; n.damping = "varied"; n.mass = "random"; n.kf = "0.1"; }),
            "modes",
            {"stable", " s\n", "stays where pushed (no restoring force)"},
            {"none", "never (undamped)"}, ""},
        Row{"positive damping makes the modes grow, in dB per second",
            net([](Net& n) { n.masses = 16; n.matrix = ring16; n.damping = "0.001"; n.kf = "0.1"; }),
            "modes",
            {"unstable", "grows ", " dB/s"},
            {"none"}, ""},
        Row{"a free undamped network drifts: λ = 0 with no damping is not at rest",
            net([](Net& n) { n.masses = 16; n.matrix = ring16; n.kf = "0.1"; }),
            "modes",
            {"drifts (no restoring force, no damping)", "never (undamped)"},
            {"none"}, ""},
        Row{"an instrument played only from [midi] is checked",
            net([](Net& n) { n.masses = 16; n.matrix = ring16; n.damping = "-0.01"; n.kf = "5"; n.midi = true; }),
            "render",
            {"xscanu network of 16 masses is unstable"},
            {}, ""},
        Row{"the stiff shape bends, so a connection matrix of one k_f cannot hold it",
            net([](Net& n) { n.masses = 16; n.matrix = "gen = \"stiff\"\nmasses = 16\n"; }),
            "render",
            {"the stiff shape bends", "make it a [table.N] (gen = \"stiff\") for scanu"},
            {}, ""},
        Row{"info --modes analyses an instrument played only from [midi]",
            net([](Net& n) { n.masses = 16; n.matrix = ring16; n.damping = "-0.01"; n.kf = "0.1"; n.midi = true; }),
            "modes",
            {"xscanu network of 16 masses, 1000 updates per second: stable"},
            {"no network of the patch can be analysed"}, ""}));

// What the docs say of stability, damping, the update period and pitch.
struct DocRow {
  const char* file;
  std::vector<std::string> says;
  std::vector<std::string> never;
};

TEST(StabilityDocs, SayWhatIsTrue) {
  const std::filesystem::path docs = std::filesystem::path(PLOVEX_EXAMPLES) / ".." / "docs";
  const std::vector<DocRow> rows = {
      // The per-mass bound proves nothing for one-way springs, which grow fast.
      {"topology.md", {"For one-way springs this bound proves nothing", "one-way springs with no damping always\ngrow"},
       {"It is on the safe side", "grow\n  slowly", "grow slowly"}},
      {"opcodes.md", {"keeps a network whose **springs pull both ways alike** stable", "**It says nothing\nfor one-way springs**"}, {}},
      // The damping table: one mode fitted, the exact theory with ups, k_d and k_m.
      {"opcodes.md", {"10·log10(1 − γ) × ups dB/s", "| −0.005 | −4.344 | −4.344 | −21.334 | −21.334 |", "21.3 dB/s at 0.001"},
       {"22 dB/s at 0.001", "/ `i_rate` |"}},
      // The damping limit is on d, with the mass and the centring in it.
      {"opcodes.md", {"below −(4m − 4s − c)/2", "−7.795 for m = 4, s = 0.1, c = 0.01"}, {"−(4 − 4·s/m)/2"}},
      // The update period is rounded in binary floating point.
      {"topology.md", {"3087.0000000000005", "13.000000000000002 samples, so every\n14", "(×1.991)"}, {}},
      {"opcodes.md", {"(×1.991)"}, {"happen twice as fast"}},
      // λ = 0 without damping drifts; every column of info --modes is defined.
      {"topology.md", {"**drifts** away at\nconstant speed", "| `decay to -60 dB` |", "`never (undamped)`"}, {"0 ≤ λ, λ + 2γ < 4"}},
      // What pitch is heard.
      {"topology.md", {"**What a musician hears.** The pitch of a note is the scanner's `k_freq`", "220 ± 4.339, 660 ± 6.564, 1100 ± 9.531 Hz"}, {}},
      // The stiff string's partials stretch.
      {"topology.md", {"f_n / (n · f₁), n = 2 ... 8", "1.0241"}, {}},
  };
  for (const auto& row : rows) {
    const std::string text = slurp(docs / row.file);
    ASSERT_FALSE(text.empty()) << row.file;
    for (const auto& s : row.says) EXPECT_THAT(text, HasSubstr(s)) << row.file;
    for (const auto& s : row.never) EXPECT_THAT(text, Not(HasSubstr(s))) << row.file;
  }
}

// A [midi] instrument whose stiffness follows the key: the worst key is
// named, with the velocity.
TEST_F(EndToEnd, AMidiInstrumentIsJudgedAtItsWorstKeyAndVelocity) {
  Net n{.masses = 16, .matrix = ring16, .damping = "-0.01", .kf = "p4 / 4000 + p5 * 0.3", .midi = true};
  // k_f = f / 4000 + velocity: the ring of 16 breaks above k_f = 1 (λ_max = 4·k_f).
  const auto patch = write("p.toml", patchOf(n));
  const RunResult r = render(patch, dir / "p.wav", "--strict -q");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("(MIDI key 127, velocity 127) is unstable")) << r.err;
  EXPECT_EQ(r.err.find("is unstable"), r.err.rfind("is unstable")) << "one warning for the instrument:\n" << r.err;
}

}  // namespace
}  // namespace plovex::render::test
