// The checker: statements against opcode rows, by their type letters.

#include <plovex/patch/Checker.h>
#include <plovex/patch/HostCatalog.h>
#include <plovex/patch/Parser.h>
#include <plovex/perform/HostOpcodes.h>

#include "RenderTestSupport.h"

#include <gmock/gmock.h>

#include <array>

namespace plovex::render {
namespace {

using test::catchPatchError;
using test::codeInstrument;
using ::testing::HasSubstr;

// Rows shaped like the module's, beside the engine's own.
const std::array<OENTRY, 4> kModuleRows{{
    {"scanu", 204, 5, "", "iiiiiiikkkkiikkaii", nullptr, nullptr, nullptr, nullptr, 0},
    {"scans", 96, 5, "a", "kkiio", nullptr, nullptr, nullptr, nullptr, 0},
    {"xscanu", 204, 5, "", "iiiiSiikkkkiikkaii", nullptr, nullptr, nullptr, nullptr, 0},
    {"xscanmap", 52, 3, "kk", "ikko", nullptr, nullptr, nullptr, nullptr, 0},
}};

// Stands in for the catalogue that the checker asks for the candidate rows of a name. The pointers
// lead into tables that outlive the call, so a Program may keep them.
std::vector<const OENTRY*> rowsFor(std::string_view name) {
  std::vector<const OENTRY*> out;
  // Names the engine's own catalogue maps to rows take precedence: the module's rows are searched
  // only if that list is empty.
  const auto host = hostRowNames(name);
  for (const auto& r : kModuleRows)
    if (host.empty() && name == r.opname) out.push_back(&r);
  // One name in a patch can stand for several rows, as line does for line.k and line.a. All of
  // them are returned, and the checker chooses among them.
  for (const auto& r : hostOpcodeRows()) {
    if (name == r.opname) out.push_back(&r);
    for (auto h : host)
      if (h == r.opname) out.push_back(&r);
  }
  return out;
}

// Parses the code and checks it in one go, so a mistake found by either step leaves here as the
// same kind of error. The patch is mono by default; a two-channel out needs channels = 2.
Program check(const std::string& code, int channels = 1) {
  const auto instr = codeInstrument(code);
  CheckContext ctx{"p.toml", channels, rowsFor};
  return checkInstrument(instr, parseInstrument(instr, "p.toml"), ctx);
}

// Eighteen inputs, one for each letter of scanu's row. The sixteenth is the audio input, given
// here as the constant 0, which costs a hold operation before scanu itself.
constexpr const char* kScanu = "scanu(1, 0.01, 2, 3, 4, 5, 6, 1, 1, 1, 1, 0.3, 0.7, 0, 0, 0, 0, 1)";

// The first letter of the assigned variable decides between rows that share a name. An out has no
// output to go by, so the number of its inputs picks out.2; it is taken from the back, since holds
// for its constant inputs come before it.
TEST(Checker, PicksTheRowByTheOutputsRate) {
  const Program k = check("kenv = line(0, 1, 1)");
  ASSERT_EQ(k.ops.size(), 1u);
  EXPECT_STREQ(k.ops[0].row->opname, "line.k");
  const Program a = check("aenv = line(0, 1, 1)");
  EXPECT_STREQ(a.ops[0].row->opname, "line.a");
  EXPECT_STREQ(check("out(0, 1)", 2).ops.back().row->opname, "out.2");
}

TEST(Checker, ResolvesArgumentsToConstantsFieldsVariablesAndTexts) {
  const Program p = check(std::string(kScanu) + "\nasig = scans(p4, 220, 7, 1)\nout(asig)");
  // The order is hold, scanu, scans, out, which is why scans is found at index 2 and out at index
  // 3.
  ASSERT_EQ(p.ops.size(), 3u + 1u);  // scanu's constant audio input is held
  const Operation& scans = p.ops[2];
  EXPECT_STREQ(scans.row->opname, "scans");
  ASSERT_EQ(scans.args.size(), 5u);  // the output, then 4 inputs; the omitted o is left to the engine
  EXPECT_EQ(scans.args[0].kind, Operand::Kind::Slot);
  EXPECT_EQ(scans.args[1].kind, Operand::Kind::PField);
  EXPECT_EQ(scans.args[1].pfield, 4);
  EXPECT_EQ(scans.args[2].kind, Operand::Kind::Constant);
  EXPECT_EQ(scans.args[2].constant, 220.0);
  EXPECT_EQ(p.highestPField, 4);
  const Operation& out = p.ops[3];
  // An audio signal given to an audio input needs no hold: out reads the very slot that scans
  // writes.
  EXPECT_EQ(out.args[0].slot, scans.args[0].slot);
  EXPECT_EQ(p.slots[static_cast<std::size_t>(scans.args[0].slot)].rate, Rate::A);
}

// An audio input cannot read a control slot directly, so a hold goes between the two. Its first
// argument is the slot it writes and its second the one it reads: line writes kx, the hold reads
// kx, and out reads the hold's slot.
TEST(Checker, HoldsControlValuesGivenToAudioInputs) {
  const Program p = check("kx = line(0, 1, 1)\nout(kx)");
  ASSERT_EQ(p.ops.size(), 3u);
  EXPECT_EQ(p.ops[1].opcode, kHoldRow);
  EXPECT_EQ(p.ops[1].args[1].slot, p.ops[0].args[0].slot);
  EXPECT_EQ(p.ops[2].args[0].slot, p.ops[1].args[0].slot);
}

// The fastest operand sets the rate: p4 + 1 stays at set-up rate, kx * 0.5 runs at control rate,
// and a1 * kx at audio rate because of a1.
TEST(Checker, TurnsArithmeticIntoOperationsAtTheRateOfItsOperands) {
  struct Case {
    const char* code;
    std::string_view row;
  };
  for (const Case& c : {Case{"kx = line(p4 + 1, 1, 0)", kArithIRow}, Case{"kx = line(0, 1, 1)\nky = oscil(kx * 0.5, 2)", kArithKRow},
                        Case{"a1 = oscil(1, 2)\nkx = line(0, 1, 1)\nout(a1 * kx)", kArithARow}}) {
    const Program p = check(c.code);
    // Finds the first operation whose name begins with $arith, whatever its rate, so that a wrong
    // rate shows up in the comparison below and not as a missing operation.
    const auto it = std::find_if(p.ops.begin(), p.ops.end(), [](const Operation& o) { return o.opcode.rfind("$arith", 0) == 0; });
    ASSERT_NE(it, p.ops.end()) << c.code;
    EXPECT_EQ(it->opcode, c.row) << c.code;
  }
  // Arithmetic on constants alone is done by the checker and leaves no operation: 2 * 3 - 1
  // arrives as 5 and -(4) as -4. Argument 0 is the output, so these are inputs 1 and 3 of line.
  const Program folded = check("kx = line(2 * 3 - 1, 1, -(4))");
  ASSERT_EQ(folded.ops.size(), 1u);
  EXPECT_EQ(folded.ops[0].args[1].constant, 5.0);
  EXPECT_EQ(folded.ops[0].args[3].constant, -4.0);
}

// Here the variable sets the rate, not the value: the constant 3 assigned to kz is copied at
// control rate, and 0.5 assigned to a1 at audio rate.
TEST(Checker, AssignsValuesAtTheRateOfTheVariable) {
  struct Case {
    const char* code;
    std::string_view row;
    Rate rate;
  };
  for (const Case& c : {Case{"ix = p4 * 2", kArithIRow, Rate::I}, Case{"kx = line(0, 1, 1)\nky = kx + 0.5", kArithKRow, Rate::K},
                        Case{"kz = 3", kArithKRow, Rate::K}, Case{"a1 = 0.5", kArithARow, Rate::A}}) {
    const Program p = check(c.code);
    ASSERT_FALSE(p.ops.empty()) << c.code;
    // The copy comes last, after any operation that works out the value. Its arguments begin with
    // the slot written, then the ArithOp as a constant.
    const Operation& copy = p.ops.back();
    EXPECT_EQ(copy.opcode, c.row) << c.code;
    EXPECT_EQ(copy.args[1].constant, static_cast<double>(ArithOp::Copy)) << c.code;
    EXPECT_EQ(p.slots[static_cast<std::size_t>(copy.args[0].slot)].rate, c.rate) << c.code;
  }
  // Reading kx on the right is allowed because line has already assigned it. The product goes to a
  // slot of its own first and is then copied back into kx.
  const Program reused = check("kx = line(0, 1, 1)\nkx = kx * 2\nout(kx)");
  ASSERT_EQ(reused.ops.size(), 5u);  // line, the product, its copy into kx, the hold for out, out
  EXPECT_EQ(reused.ops[2].args[0].slot, reused.ops[0].args[0].slot);  // one variable, assigned twice
}

TEST(Checker, PassesTextToStringInputs) {
  const Program p = check("xscanu(1, 0.01, 2, 3, \"ring.mat\", 5, 6, 1, 1, 1, 1, 0.3, 0.7, 0, 0, 0, 0, 1)");
  ASSERT_FALSE(p.ops.empty());
  // xscanu has no output, so its arguments start with the first input and index 4 is the fifth,
  // the S of its row. With an output, as in scans, the inputs would begin at index 1.
  const Operation& x = p.ops.back();
  EXPECT_EQ(x.args[4].kind, Operand::Kind::Text);
  EXPECT_EQ(x.args[4].text, "ring.mat");
}

// Each case holds the code, the line and column expected, both counted from 1, and a part of the
// message.
class CheckerErrors : public ::testing::TestWithParam<test::PlaceCase> {};

TEST_P(CheckerErrors, NameThePlaceAndWhatWasExpected) {
  // The lambda captures nothing: GetParam is static, so it can be called there without the fixture
  // object.
  test::expectMistake([] { check(GetParam().input); }, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckerErrors,
    ::testing::Values(
        test::PlaceCase{"asig = scnas(1, 2, 3, 4)", {1, 8}, "unknown opcode 'scnas'"},
        test::PlaceCase{"asig = scans(1, 2, 3)", {1, 21}, "scans takes 4 to 5 inputs (kkiio), found 3"},
        test::PlaceCase{"asig = scans(1, 2, 3, 4, 5, 6)", {1, 29}, "scans takes at most 5 inputs (kkiio), found 6"},
        test::PlaceCase{"asig = scans(1, 2, \"t\", 4)", {1, 20}, "input 3 of scans is a set-up value (i), not a text"},
        test::PlaceCase{"kx = line(0, 1, 1)\nasig = scans(1, 2, kx, 4)", {2, 20}, "input 3 of scans is a set-up value (i); 'kx' is a control-rate value (k)"},
        test::PlaceCase{"a1 = oscil(1, 2)\nasig = scans(a1, 2, 3, 4)", {2, 14}, "input 1 of scans is a control-rate value (k); 'a1' is an audio signal (a)"},
        test::PlaceCase{"a1 = oscil(1, 2)\nasig = scans(1, 2, 3, 4, a1)", {2, 26}, "optional set-up value (o)"},
        test::PlaceCase{"a1 = oscil(1, 2)\nxscanu(1, 0.01, 2, 3, a1, 5, 6, 1, 1, 1, 1, 0.3, 0.7, 0, 0, 0, 0, 1)", {2, 23}, "a text or a set-up number (S)"},
        test::PlaceCase{"out(kx)", {1, 5}, "'kx' is used before it is assigned"},
        test::PlaceCase{"kx = oscil(kx, 1)", {1, 12}, "'kx' is used before it is assigned"},
        test::PlaceCase{"out(gain)", {1, 5}, "unknown name 'gain'"},
        test::PlaceCase{"out(p0)", {1, 5}, "unknown name 'p0'"},
        test::PlaceCase{"out(\"x\" * 2)", {1, 5}, "a text cannot take part in arithmetic"},
        test::PlaceCase{"ksig = scans(1, 2, 3, 4)", {1, 1}, "output 1 of scans is an audio signal (a), but 'ksig' names a control-rate value (k)"},
        test::PlaceCase{"scans(1, 2, 3, 4)", {1, 1}, "scans gives an output (a): assign it"},
        test::PlaceCase{"kx = out(0)", {1, 1}, "out gives no output"},
        test::PlaceCase{"kpos = xscanmap(1, 1, 1)", {1, 1}, "xscanmap gives 2 outputs (kk), found 1 names"},
        test::PlaceCase{"p4 = line(0, 1, 1)", {1, 1}, "the note field 'p4' cannot be assigned"},
        test::PlaceCase{"gain = line(0, 1, 1)", {1, 1}, "expected a variable name beginning with i, k or a"},
        test::PlaceCase{"ix = line(0, 1, 1)", {1, 1}, "output 1 of line is a value of kind k or a"},
        test::PlaceCase{"kx = linseg(0, 1, 1, 2)", {1, 6}, "linseg takes a start value and pairs of duration and value"},
        test::PlaceCase{"out(0, 0)", {1, 1}, "needs a stereo patch"},
        test::PlaceCase{"a1 = oscil(1, 2)\nkx = a1 * 2", {2, 9}, "'kx' names a control-rate value (k), but this value is an audio signal (a)"},
        test::PlaceCase{"kx = \"loud\"", {1, 6}, "a text cannot be assigned"},
        test::PlaceCase{"p5 = 2", {1, 1}, "the note field 'p5' cannot be assigned"}));

}  // namespace
}  // namespace plovex::render
