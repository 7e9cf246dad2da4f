// plovex info on the real binary and module: every opcode's argument names
// stand beside its type letters, one opcode can be shown in full, and a
// name the module does not register is a clear mistake.

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;

struct Output {
  RunResult result;
  std::string out;  // stdout
};

class Info : public EndToEnd {
 protected:
  // The redirection is part of the command line, so stdout lands in a file while status and stderr
  // come back in the result. Each call overwrites that file, which is why its text is copied into
  // the Output at once.
  Output info(const std::string& args) const {
    const auto outFile = dir / "stdout.txt";
    Output o;
    o.result = run("info " + args + " > '" + outFile.string() + "'");
    std::ifstream in(outFile);
    std::ostringstream body;
    body << in.rdbuf();
    o.out = body.str();
    return o;
  }
  // The macro must expand to a string literal, since it is joined to its neighbours at compile
  // time. The leading space lets callers append this directly to an opcode name.
  static std::string module() { return " --module '" PLOVEX_MODULE_PATH "'"; }
};

struct OpcodeCase {
  const char* name;
  const char* outtypes;
  const char* intypes;
  const char* signature;
};

// The fifth argument of xscanu has type S where scanu has i, although both are named i_f.
const OpcodeCase kOpcodes[] = {
    {"scanu", "", "iiiiiiikkkkiikkaii",
     "scanu(i_init, i_rate, i_v, i_m, i_f, i_c, i_d, k_m, k_f, k_c, k_d, i_l, i_r, k_x, k_y, a_ext, i_disp, i_id)"},
    {"scans", "a", "kkiio", "a_out = scans(k_amp, k_freq, i_trj, i_id [, interp])"},
    {"xscanu", "", "iiiiSiikkkkiikkaii",
     "xscanu(i_init, i_rate, i_v, i_m, i_f, i_c, i_d, k_m, k_f, k_c, k_d, i_l, i_r, k_x, k_y, a_ext, i_disp, i_id)"},
    {"xscans", "a", "kkiio", "a_out = xscans(k_amp, k_freq, i_trj, i_id [, interp])"},
    {"xscanmap", "kk", "ikko", "k_pos, k_vel = xscanmap(i_id, k_pamp, k_vamp [, k_which])"},
    {"xscansmap", "", "kkikko", "xscansmap(k_pos, k_vel, i_id, k_pamp, k_vamp [, k_which])"},
};

void PrintTo(const OpcodeCase& c, std::ostream* os) { *os << c.name; }

// Info already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class EveryOpcode : public Info, public ::testing::WithParamInterface<OpcodeCase> {};

// The full view lists each argument as "number letter name meaning"; the
// letters, read in order, must be the module's own type letters, and every
// name must carry the rate its letter says.
TEST_P(EveryOpcode, IsShownInFullWithANameAndAMeaningForEveryTypeLetter) {
  const OpcodeCase& c = GetParam();
  const Output o = info(std::string(c.name) + module());
  ASSERT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_THAT(o.out, HasSubstr(c.signature));
  const std::regex line(R"(^ +\d+  ([iksaSo])  (\w+) +(\S.*)$)");
  std::istringstream lines(o.out);
  std::string text, letters;
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    // Other lines are skipped. A malformed argument line is skipped too, but its letter is then
    // missing from the final comparison.
    if (!std::regex_match(l, m, line)) continue;
    const char letter = m[1].str()[0];
    const std::string name = m[2];
    letters += letter;
    // S and o carry no prefix rule: i_f has type S in xscanu, and interp has type o.
    if (letter == 'i' || letter == 'k' || letter == 'a') {
      EXPECT_EQ(name.substr(0, 2), std::string(1, letter) + "_") << c.name << ": " << l;
    }
    EXPECT_GT(m[3].length(), 10) << c.name << ": " << name << " has no meaning";
  }
  // Outputs come first, so scans must read "a" followed by "kkiio", that is "akkiio".
  EXPECT_EQ(letters, std::string(c.outtypes) + c.intypes) << o.out;
}

TEST_P(EveryOpcode, IsListedWithItsArgumentNamesBesideItsTypeLetters) {
  const OpcodeCase& c = GetParam();
  const Output o = info(module());
  ASSERT_EQ(o.result.status, 0) << o.result.err;
  // Brackets, parentheses and plus signs in the signature are escaped to match literally: "[,
  // interp]" becomes "\[, interp\]". The output type column is matched only loosely, as letters or
  // hyphens; the full view test compares those letters exactly.
  const std::regex row("(^|\n)" + std::string(c.name) + " +[-a-z]+ +" + c.intypes + " +\\d+ +[a-z+]+ +" +
                       std::regex_replace(c.signature, std::regex(R"([()\[\]+])"), R"(\$&)") + "\n");
  EXPECT_TRUE(std::regex_search(o.out, row)) << o.out;
}

INSTANTIATE_TEST_SUITE_P(Opcodes, EveryOpcode, ::testing::ValuesIn(kOpcodes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Info, AnOpcodeTheModuleDoesNotRegisterIsAMistakeThatListsTheOpcodes) {
  const Output o = info("scnas" + module());
  EXPECT_EQ(o.result.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.result.err, HasSubstr("no opcode 'scnas' in module"));
  // One unbroken substring, so the order of the names is checked as well.
  EXPECT_THAT(o.result.err, HasSubstr("it has scanu, scans, xscanu, xscans, xscanmap, xscansmap"));
}

TEST_F(Info, TheModuleMayBeNamedBeforeTheOpcodeAndOnlyOneOfEachIsTaken) {
  // Here the module is a plain argument without --module, placed ahead of the opcode.
  const Output named = info("'" PLOVEX_MODULE_PATH "' scans");
  EXPECT_EQ(named.result.status, 0) << named.result.err;
  EXPECT_THAT(named.out, HasSubstr("a_out = scans(k_amp"));
  const Output two = info("scans xscans" + module());
  EXPECT_EQ(two.result.status, 2);
  EXPECT_THAT(two.result.err, HasSubstr("at most one module and one opcode"));
}

}  // namespace
}  // namespace plovex::render::test
