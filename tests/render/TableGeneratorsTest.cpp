// The table generators of patch files.

#include <plovex/patch/TableGenerators.h>

#include <gmock/gmock.h>

#include <cmath>

namespace plovex::render {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks the table generators against small tables worked out by hand, then their refusals and the
// number list parser. Generators return their values directly, so most tests compare whole tables;
// bad arguments are expected as exceptions that carry the key or the place at fault. Exact
// comparison works here because steps such as -2.5 have exact binary forms.
TEST(TableGenerators, FillAndRange) {
  EXPECT_THAT(genFill(3, -0.5), ElementsAre(-0.5, -0.5, -0.5));
  EXPECT_THAT(genRange(4, 0, 1), ElementsAre(0.0, 1.0, 2.0, 3.0));
  EXPECT_THAT(genRange(3, 10, -2.5), ElementsAre(10.0, 7.5, 5.0));
}

// Entry k of the list, counted from 1, is the strength of sin(k·x). The sum is not scaled to a
// peak of 1: at i = 1 it is 0.7071 + 0.5 · 0.7071 = 1.0607.
TEST(TableGenerators, SineSumsItsPartials) {
  const auto v = genSine(8, std::vector<double>{1.0, 0.0, 0.5});
  ASSERT_EQ(v.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const double x = 6.283185307179586 * i / 8.0;
    EXPECT_NEAR(v[static_cast<std::size_t>(i)], std::sin(x) + 0.5 * std::sin(3 * x), 1e-15) << i;
  }
  EXPECT_EQ(v[0], 0.0);
}

// The list alternates values and lengths: 0, over 4 steps to 1, over 2 steps to 0. The first line
// therefore climbs by 0.25 and the second falls by 0.5, reaching its end point at index 6.
TEST(TableGenerators, SegmentsDrawLinesAndLeaveTheRestAtZero) {
  EXPECT_THAT(genSegments(8, std::vector<double>{0, 4, 1, 2, 0}), ElementsAre(0.0, 0.25, 0.5, 0.75, 1.0, 0.5, 0.0, 0.0));
  EXPECT_THAT(genSegments(4, std::vector<double>{1, 8, 9}), ElementsAre(1.0, 2.0, 3.0, 4.0));  // cut at the size
  // A length of zero takes no room, so 5 replaces 2 at index 0.
  EXPECT_THAT(genSegments(3, std::vector<double>{2, 0, 5}), ElementsAre(5.0, 0.0, 0.0));       // a jump
  EXPECT_THAT(genSegments(3, std::vector<double>{7}), ElementsAre(7.0, 0.0, 0.0));
}

TEST(TableGenerators, RandomIsFixedBySeedAndStaysInRange) {
  const auto a = genRandom(1000, -2, 3, 42);
  EXPECT_EQ(a, genRandom(1000, -2, 3, 42));
  EXPECT_NE(a, genRandom(1000, -2, 3, 43));
  for (double x : a) {
    EXPECT_GE(x, -2.0);
    EXPECT_LT(x, 3.0);
  }
  // The same numbers on every machine: the generator's first outputs for seed 0.
  SeededRandom r(0);
  // Each call advances the generator, so the two outputs must be checked in this order. Changing
  // them would change the tables that existing seeds give.
  EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ull);
}

// The table is a square matrix stored row by row, where row i holds the value at columns i - 1 and
// i + 1, wrapping at the ends.
TEST(TableGenerators, RingJoinsEachMassToItsNeighbours) {
  const auto v = genRing(4, 0.5);
  EXPECT_THAT(v, ElementsAreArray({0.0, 0.5, 0.0, 0.5,  //
                                   0.5, 0.0, 0.5, 0.0,  //
                                   0.0, 0.5, 0.0, 0.5,  //
                                   0.5, 0.0, 0.5, 0.0}));
  // With one or two masses both neighbours fall on the same cell, which holds the value once: 2.0
  // here, not 4.0.
  EXPECT_THAT(genRing(1, 2.0), ElementsAre(2.0));
  EXPECT_THAT(genRing(2, 1.0), ElementsAre(0.0, 1.0, 1.0, 0.0));
}

TEST(TableGenerators, RefuseWhatCannotBeATable) {
  struct Case {
    std::function<void()> make;
    const char* key;
  };
  // Segment lists need an odd count, ending on a value, and no negative length.
  const std::vector<Case> cases = {
      {[] { genFill(0, 1); }, "size"},
      {[] { genFill(kMaxTableSize + 1, 1); }, "size"},
      {[] { genRange(-1, 0, 1); }, "size"},
      {[] { genSegments(4, std::vector<double>{0, 2}); }, "points"},
      {[] { genSegments(4, std::vector<double>{0, -1, 2}); }, "points"},
      {[] { genRandom(4, 1, 0, 1); }, "max"},
      {[] { genRing(0, 1); }, "masses"},
      {[] { genRing(5000, 1); }, "masses"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    try {
      cases[i].make();
      // Reached only if nothing was thrown; the failure is not fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << "case " << i << " made a table";
    } catch (const GeneratorError& e) {
      EXPECT_EQ(e.key(), cases[i].key) << "case " << i;
    }
  }
}

TEST(TableGenerators, NumberListsReadAnyWhiteSpaceAndPlaceBadWords) {
  EXPECT_THAT(parseNumberList(" 1\t-2.5e1\n\n+3 .5 "), ElementsAre(1.0, -25.0, 3.0, 0.5));
  EXPECT_TRUE(parseNumberList(" \n ").empty());
  // Lines and columns count from 1, and the place is where the bad word starts: x3 follows two
  // spaces, hence column 3. A comma does not separate numbers, so "1,2" is refused as one word.
  for (const auto& [text, line, column, word] :
       std::vector<std::tuple<std::string, int, int, std::string>>{{"1 2\n  x3", 2, 3, "x3"}, {"1,2", 1, 1, "1,2"}, {"nan", 1, 1, "nan"}}) {
    try {
      parseNumberList(text);
      ADD_FAILURE() << text;
    } catch (const ParseNumbersError& e) {
      EXPECT_EQ(e.error.line, line) << text;
      EXPECT_EQ(e.error.column, column) << text;
      EXPECT_EQ(e.error.word, word) << text;
    }
  }
}

}  // namespace
}  // namespace plovex::render
