// Expressions of any length, and nesting up to its limit: read and checked
// without recursion that grows with them.

#include <plovex/patch/Checker.h>
#include <plovex/patch/HostCatalog.h>
#include <plovex/patch/Parser.h>
#include <plovex/perform/HostOpcodes.h>

#include "RenderTestSupport.h"

#include <gmock/gmock.h>

#include <string>

namespace plovex::render {
namespace {

using test::codeInstrument;

Program check(const std::string& code) {
  const auto instr = codeInstrument(code);
  CheckContext ctx{"p.toml", 1, hostRowsFor};
  return checkInstrument(instr, parseInstrument(instr, "p.toml"), ctx);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "ix = " takes columns 1 to 5: the k-th nesting token stands at column 5 + k.
TEST(ExpressionNesting, DeeperThanTheLimitIsAMistakeAtTheTokenPastIt) {
  const int limit = kMaxExpressionNesting;
  const std::string beyond = "the expression nests more than 256 levels of '(' and unary '-'";
  struct Case {
    std::string code;
    int column;  // 0: accepted
  };
  const Case cases[] = {
      {"ix = " + repeat("(", limit) + "p3" + repeat(")", limit), 0},
      {"ix = " + repeat("-", limit) + "p3", 0},
      {"ix = " + repeat("-(", limit / 2) + "p3" + repeat(")", limit / 2), 0},
      {"ix = " + repeat("(", limit + 1) + "p3" + repeat(")", limit + 1), 5 + limit + 1},
      {"ix = " + repeat("-", limit + 1) + "p3", 5 + limit + 1},
      {"ix = " + repeat("(-", limit / 2) + "-p3" + repeat(")", limit / 2), 5 + limit + 1},
      {"ix = " + repeat("(", 8000) + "1" + repeat(")", 8000), 5 + limit + 1},
      {"ix = " + repeat("-", 50000) + "p3", 5 + limit + 1},
      // Levels that close count no more: 300 groups one after another.
      {"ix = " + repeat("(p3) + ", 300) + "p3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.substr(0, 40) + "... (" + std::to_string(c.code.size()) + " bytes)");
    const test::Caught e = test::catchPatchError([&] { check(c.code + "\nout(ix * 0)"); });
    if (c.column == 0) {
      EXPECT_FALSE(e.thrown) << e.what;
      continue;
    }
    ASSERT_TRUE(e.thrown);
    EXPECT_EQ(e.pos, (SourcePos{1, c.column}));
    EXPECT_EQ(e.what, beyond);
  }
}

// A chain of 100 000 terms is a tree 100 000 deep: read, checked, emitted
// and freed without running out of stack.
TEST(ExpressionLength, LongChainsAreCheckedInOrder) {
  const int n = 100000;
  const Program sum = check("ix = p3" + repeat(" + p4", n - 1));
  ASSERT_EQ(sum.ops.size(), static_cast<std::size_t>(n));  // n - 1 additions, then the copy
  for (int i = 0; i + 1 < n; ++i) {
    const Operation& op = sum.ops[static_cast<std::size_t>(i)];
    ASSERT_EQ(op.opcode, kArithIRow);
    ASSERT_EQ(op.args[1].constant, static_cast<double>(ArithOp::Add));
    // Left to right: each sum takes the one before it and the next p4.
    if (i == 0) {
      EXPECT_EQ(op.args[2].pfield, 3);
    } else {
      ASSERT_EQ(op.args[2].slot, sum.ops[static_cast<std::size_t>(i) - 1].args[0].slot);
    }
    ASSERT_EQ(op.args[3].pfield, 4);
  }
  EXPECT_EQ(sum.highestPField, 4);

  // Numbers only: folded once, in the same order as the operations would run.
  const Program product = check("ix = 1" + repeat(" * 1.0000001", n - 1));
  ASSERT_EQ(product.ops.size(), 1u);
  double expected = 1;
  for (int i = 1; i < n; ++i) expected = expected * 1.0000001;
  EXPECT_EQ(product.ops[0].args[2].constant, expected);

  // An audio chain holds each slower operand right after it is computed.
  const Program mix = check("a1 = line(0, 1, 1)\nasum = a1" + repeat(" + p4", 1000));
  ASSERT_EQ(mix.ops.size(), 1u + 2u * 1000u + 1u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(mix.ops[1 + 2 * static_cast<std::size_t>(i)].opcode, kHoldRow);
    ASSERT_EQ(mix.ops[2 + 2 * static_cast<std::size_t>(i)].opcode, kArithARow);
  }

  // The first mistake is still the leftmost.
  const test::Caught e = test::catchPatchError([&] { check("ix = p3" + repeat(" + p4", n) + " + iq + kz"); });
  ASSERT_TRUE(e.thrown);
  EXPECT_EQ(e.pos, (SourcePos{1, 8 + 5 * n + 3}));
  EXPECT_EQ(e.what, "'iq' is used before it is assigned");
}

}  // namespace
}  // namespace plovex::render
