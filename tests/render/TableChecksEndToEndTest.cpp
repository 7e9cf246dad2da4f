// Tables given to the network and its scanner by literal number, checked at
// load against the mass table; and the staircase of a network updated more
// often than its scanner reads it.  Each is a warning with its place (the
// render runs); under --strict nothing is rendered (exit 2).

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a small patch around a network of 64 masses, renders it through the program and looks for
// one warning in its error output. Each case supplies some tables and a scanu line, which
// patchText joins to a fixed remainder; the parameterized test then renders the text twice,
// plainly and under --strict. A last test renders tables that all fit and expects no warning, so a
// check that warned too readily would fail there.
struct TableCase {
  const char* name;
  // This text goes in ahead of the fixed tables 2 to 5, so it has to supply tables 1, 6 and 7,
  // which the scanu and scans lines read, and may add others such as 8 or 9.
  const char* tables;     // replaces the [table.N] of the same numbers
  const char* scanu;      // the scanu line
  // Matched as a substring of the error output, so a case may leave out the place or the tail of
  // the message.
  const char* warning;
};

std::string patchText(const TableCase& c) {
  std::string text = "[options]\nsr = 44100\nksmps = 32\n";
  text += c.tables;
  text += R"([table.2]
gen = "fill"
size = 64
value = 1.0
[table.3]
gen = "sine"
size = 16
partials = [1.0]
[table.4]
gen = "ring"
masses = 64
value = 0.1
[table.5]
gen = "fill"
size = 64
value = 0.01
[instr.s]
code = """
)";
  text += c.scanu;
  // The call to scans starts at column 8, after "asig = ", which is where the trajectory warning
  // points. Its third argument names table 7 and its fourth network 1, the number that ends the
  // scanu line.
  text += "\nasig = scans(0.5, 220, 7, 1)\nout(asig)\n\"\"\"\n[[note]]\ninstr = \"s\"\nstart = 0\ndur = 0.05\n";
  return text;
}

// Tables 1 and 6 hold one value for each of the 64 masses, and table 7 runs from 0 to 63, the last
// valid mass index.
constexpr const char* kGood = "[table.1]\ngen = \"fill\"\nsize = 64\nvalue = 0\n[table.6]\ngen = \"fill\"\nsize = 64\nvalue = -0.01\n"
                              "[table.7]\ngen = \"range\"\nsize = 64\nstart = 0\nstep = 1\n";
// At 44100 Hz a rate of 0.004 s is about 176 samples, well over the control period of 32, so this
// line does not bring on the staircase warning. Table 3 has only 16 values, yet given as -3 it
// draws no warning about its length.
constexpr const char* kStrike = "scanu(-3, 0.004, 1, 2, 4, 5, 6, 1, 1, 1, 1, 0.25, 0.75, 0, 0, 0, 0, 1)";

class TableChecks : public EndToEnd, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TableChecks, WarnWithThePlaceTheTableAndTheLengthExpected) {
  const TableCase& c = GetParam();
  const auto patch = write("p.toml", patchText(c));
  const auto r = render(patch, dir / "out.wav");
  EXPECT_THAT(r.err, HasSubstr(c.warning));
  // The strict render gets an output name of its own: out.wav from the first run would otherwise
  // make the check for a missing file meaningless.
  const auto strict = render(patch, dir / "strict.wav", "--strict");
  EXPECT_EQ(strict.status, 2) << strict.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "strict.wav"));
}

// Each case departs from the fitting patch in one respect. The trajectory starting at 1 reaches 1
// + 63 = 64 at index 63, one past the last mass. For the staircase, 0.0001 s is 4.41 samples,
// taken as 5, while the scanner reads every 32; the advised rate is 32 / 44100 = 0.000725624 s.
INSTANTIATE_TEST_SUITE_P(
    Patches, TableChecks,
    ::testing::Values(
        TableCase{"damping_short",
                  "[table.1]\ngen = \"fill\"\nsize = 64\nvalue = 0\n[table.6]\ngen = \"fill\"\nsize = 63\nvalue = -0.01\n"
                  "[table.7]\ngen = \"range\"\nsize = 64\nstart = 0\nstep = 1\n",
                  kStrike,
                  "p.toml:35:1: warning: table 6 (i_d of scanu) has 63 values, but the network has 64 masses (mass table 2): it needs "
                  "64 values"},
        TableCase{"velocity_long",
                  "[table.1]\ngen = \"fill\"\nsize = 65\nvalue = 0\n[table.6]\ngen = \"fill\"\nsize = 64\nvalue = -0.01\n"
                  "[table.7]\ngen = \"range\"\nsize = 64\nstart = 0\nstep = 1\n",
                  kStrike, "warning: table 1 (i_v of scanu) has 65 values, but the network has 64 masses (mass table 2)"},
        TableCase{"trajectory_past_the_network",
                  "[table.1]\ngen = \"fill\"\nsize = 64\nvalue = 0\n[table.6]\ngen = \"fill\"\nsize = 64\nvalue = -0.01\n"
                  "[table.7]\ngen = \"range\"\nsize = 64\nstart = 1\nstep = 1\n",
                  kStrike,
                  "p.toml:36:8: warning: table 7 (the trajectory of scans) holds 64 at index 63, past network 1 of 64 masses (mass "
                  "table 2): a trajectory's values run from 0 to 63"},
        TableCase{"init_of_the_wrong_size",
                  "[table.1]\ngen = \"fill\"\nsize = 64\nvalue = 0\n[table.6]\ngen = \"fill\"\nsize = 64\nvalue = -0.01\n"
                  "[table.7]\ngen = \"range\"\nsize = 64\nstart = 0\nstep = 1\n[table.8]\ngen = \"fill\"\nsize = 32\nvalue = 0.1\n",
                  "scanu(8, 0.004, 1, 2, 4, 5, 6, 1, 1, 1, 1, 0.25, 0.75, 0, 0, 0, 0, 1)",
                  "warning: table 8 (i_init of scanu) has 32 values, but the network has 64 masses (mass table 2): it needs 64 values"},
        TableCase{"springs_too_few",
                  "[table.1]\ngen = \"fill\"\nsize = 64\nvalue = 0\n[table.6]\ngen = \"fill\"\nsize = 64\nvalue = -0.01\n"
                  "[table.7]\ngen = \"range\"\nsize = 64\nstart = 0\nstep = 1\n[table.9]\ngen = \"fill\"\nsize = 4000\nvalue = 0.1\n",
                  "scanu(-3, 0.004, 1, 2, 9, 5, 6, 1, 1, 1, 1, 0.25, 0.75, 0, 0, 0, 0, 1)",
                  "warning: table 9 (i_f of scanu) has 4000 values, but the network has 64 masses (mass table 2): its spring matrix "
                  "needs 64 x 64 = 4096 values"},
        TableCase{"staircase", kGood, "scanu(-3, 0.0001, 1, 2, 4, 5, 6, 1, 1, 1, 1, 0.25, 0.75, 0, 0, 0, 0, 1)",
                  "p.toml:35:1: warning: scanu updates network 1 every 5 samples (i_rate 0.0001 s), more often than its scanner reads "
                  "it, once a control period of 32 samples: the scanner hears a staircase, a buzz at sr / ksmps = 1378.12 Hz; set "
                  "ksmps = 5 or less in [options], or i_rate to 0.000725624 s or more"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, TablesThatFitTheNetworkGiveNoWarning) {
  const auto patch = write("p.toml", patchText({"good", kGood, kStrike, ""}));
  // Running under --strict makes the exit status a second witness, since a warning would turn it
  // into 2.
  const auto r = render(patch, dir / "out.wav", "--strict");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("warning")));
}

}  // namespace
}  // namespace plovex::render::test
