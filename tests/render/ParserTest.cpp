// The statement language: tokens, statements and the places of mistakes.

#include <plovex/patch/Parser.h>

#include "RenderTestSupport.h"

#include <gmock/gmock.h>

namespace plovex::render {
namespace {

using test::catchPatchError;
using test::codeInstrument;
using ::testing::HasSubstr;

// Feeds short pieces of code to the tokenizer and the parser and checks token kinds, the shape of
// the expression trees and the places given for mistakes. The Lexer tests call tokenize directly,
// while the others go through this helper, which wraps the code as an instrument first. Lines and
// columns count from 1 within the piece of code itself, so a changed space in a test string moves
// the expected places.
std::vector<Statement> parse(const std::string& code) { return parseInstrument(codeInstrument(code), "p.toml"); }

TEST(Lexer, GivesEachTokenItsPlace) {
  const auto instr = codeInstrument("a1 = oscil(-0.5, 1e-3) # tone\n  out(a1)");
  const auto t = tokenize(instr.code, instr.codePos, "p.toml");
  // The comment gives no token, and the end of the line sits at the newline after it, column 30.
  // The last line has no newline and gives End alone, one column past its text.
  const std::vector<std::pair<TokenKind, SourcePos>> expected = {
      {TokenKind::Name, {1, 1}},   {TokenKind::Assign, {1, 4}},    {TokenKind::Name, {1, 6}},
      {TokenKind::LParen, {1, 11}}, {TokenKind::Minus, {1, 12}},   {TokenKind::Number, {1, 13}},
      {TokenKind::Comma, {1, 16}},  {TokenKind::Number, {1, 18}},  {TokenKind::RParen, {1, 22}},
      {TokenKind::EndOfLine, {1, 30}}, {TokenKind::Name, {2, 3}},  {TokenKind::LParen, {2, 6}},
      {TokenKind::Name, {2, 7}},    {TokenKind::RParen, {2, 9}},   {TokenKind::End, {2, 10}},
  };
  // Stops the test on a wrong count, since the loop and the fixed indexes below would read past
  // the end of a shorter list.
  ASSERT_EQ(t.size(), expected.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].kind, expected[i].first) << "token " << i;
    EXPECT_EQ(t[i].pos, expected[i].second) << "token " << i;
  }
  // The sign is a token of its own, so the number is 0.5 and not -0.5; joining them is left to the
  // parser.
  EXPECT_DOUBLE_EQ(t[5].number, 0.5);
  EXPECT_DOUBLE_EQ(t[7].number, 1e-3);
}

TEST(Lexer, ReadsTextWithEscapedQuotes) {
  const auto instr = codeInstrument(R"(a = soundin("say \"hi\" \\ there"))");
  const auto t = tokenize(instr.code, instr.codePos, "p.toml");
  ASSERT_GE(t.size(), 5u);
  // The text follows the name, '=', soundin and '(', which makes it token 4. An escaped quote must
  // not end it, and each escape leaves only its second character.
  EXPECT_EQ(t[4].kind, TokenKind::Text);
  EXPECT_EQ(t[4].text, R"(say "hi" \ there)");
}

TEST(Parser, ReadsOutputsOpcodeAndArguments) {
  const auto s = parse("\nkpos, kvel = xscanmap(1, p4 * 2, -(kx - 1))\nxscanu(\"ring.mat\")\n");
  ASSERT_EQ(s.size(), 2u);
  ASSERT_EQ(s[0].outputs.size(), 2u);
  EXPECT_EQ(s[0].outputs[1].name, "kvel");
  EXPECT_EQ(s[0].outputs[1].pos, (SourcePos{2, 7}));
  EXPECT_EQ(s[0].opcode, "xscanmap");
  EXPECT_EQ(s[0].opcodePos, (SourcePos{2, 14}));
  ASSERT_EQ(s[0].args.size(), 3u);
  EXPECT_EQ(s[0].args[0].kind, Expr::Kind::Number);
  const Expr& mul = s[0].args[1];
  ASSERT_EQ(mul.kind, Expr::Kind::Binary);
  EXPECT_EQ(mul.op, '*');
  EXPECT_EQ(mul.operands[0].text, "p4");
  // A minus before parentheses stays a Negate node around the subtraction. The parentheses leave
  // no node of their own.
  EXPECT_EQ(s[0].args[2].kind, Expr::Kind::Negate);
  EXPECT_EQ(s[0].args[2].operands[0].op, '-');
  // Column 43 is the parenthesis that closes the call; the one at 42 closes (kx - 1).
  EXPECT_EQ(s[0].closePos, (SourcePos{2, 43}));
  EXPECT_TRUE(s[1].outputs.empty());
  EXPECT_EQ(s[1].args[0].kind, Expr::Kind::Text);
}

TEST(Parser, ReadsAValueAssignment) {
  const auto s = parse("kx = (p4 + 1) * 2");
  ASSERT_EQ(s.size(), 1u);
  // A value has no opcode, so its whole expression is stored as the only argument. The parentheses
  // put the sum under the product.
  EXPECT_TRUE(s[0].assignsValue);
  ASSERT_EQ(s[0].args.size(), 1u);
  EXPECT_EQ(s[0].args[0].op, '*');
  EXPECT_EQ(s[0].args[0].operands[0].op, '+');
  // A call after '=' takes the same form on the left but is not a value assignment.
  EXPECT_FALSE(parse("kx = line(0, 1, 1)")[0].assignsValue);
}

TEST(Parser, GivesProductsPrecedenceAndFoldsNegativeNumbers) {
  const auto s = parse("out(1 - 2 * 3 - -4)");
  // Grouping from the left gives 1 - 6 + 4 = -1; grouping from the right would give 1 - (6 + 4) =
  // -9.
  const Expr& e = s[0].args[0];  // (1 - (2 * 3)) - (-4)
  ASSERT_EQ(e.kind, Expr::Kind::Binary);
  EXPECT_EQ(e.op, '-');
  // Unlike the minus before parentheses, a minus before a literal becomes part of the number, with
  // no Negate node.
  EXPECT_EQ(e.operands[1].kind, Expr::Kind::Number);
  EXPECT_DOUBLE_EQ(e.operands[1].number, -4.0);
  const Expr& left = e.operands[0];
  EXPECT_EQ(left.op, '-');
  EXPECT_EQ(left.operands[1].op, '*');
}

class ParserErrors : public ::testing::TestWithParam<test::PlaceCase> {};

TEST_P(ParserErrors, NameThePlaceAndWhatWasExpected) {
  // The parse is passed as a function so that it runs inside the helper. The lambda needs no
  // capture because GetParam is static.
  test::expectMistake([] { parse(GetParam().input); }, GetParam());
}

// A place is where the reader stops or where the faulty part begins. The code "out(a1" ends at
// column 6, so its mistake is at 7, while an unclosed text is reported at its opening quote,
// column 13. In "a1 k1 = ..." no comma or '=' follows a1, so it is taken for an opcode name and
// the message asks for '('.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserErrors,
    ::testing::Values(
        test::PlaceCase{"out(a1", {1, 7}, "expected ',' or ')' after an argument, found the end of the code"},
        test::PlaceCase{"out a1)", {1, 5}, "expected '(' after the opcode name 'out'"},
        test::PlaceCase{"a1 = \nout(a1)", {1, 6}, "expected an opcode call or a value after '=', found the end of the line"},
        test::PlaceCase{"a1, = oscil(1, 2)", {1, 5}, "expected the name of an output, found '='"},
        test::PlaceCase{"a1 k1 = oscil(1, 2)", {1, 4}, "expected '(' after the opcode name 'a1', found 'k1'"},
        test::PlaceCase{"out(1,)", {1, 7}, "expected an argument (a number, a name, a text or '('), found ')'"},
        test::PlaceCase{"out(1) out(2)", {1, 8}, "expected the end of the line after the statement"},
        test::PlaceCase{"out(oscil(1, 2))", {1, 5}, "one opcode call a line"},
        test::PlaceCase{"out((1 + 2, 3))", {1, 11}, "expected ')' to close the '('"},
        test::PlaceCase{"  out(1 $ 2)", {1, 9}, "unexpected character '$'"},
        test::PlaceCase{"a = soundin(\"x.wav)\nout(a)", {1, 13}, "closing '\"'"},
        test::PlaceCase{"out(1e)", {1, 6}, "expected digits of the exponent"},
        test::PlaceCase{"out(12abc)", {1, 7}, "right after a number"},
        test::PlaceCase{"# fine\n\n   = out(1)", {3, 4}, "expected a statement"},
        test::PlaceCase{"k1, k2 = 3", {1, 5}, "a value is assigned to one name only"},
        test::PlaceCase{"kx = 1 2", {1, 8}, "expected the end of the line after the value"}));

}  // namespace
}  // namespace plovex::render
