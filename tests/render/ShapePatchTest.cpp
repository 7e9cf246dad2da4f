// Shapes in patch files: spring tables and trajectories as [table.N]
// generators, connection matrices as [matrix.NAME], and the places of
// mistakes in them.

#include <plovex/patch/PatchLoader.h>
#include <plovex/patch/Topology.h>

#include "RenderTestSupport.h"

#include <gmock/gmock.h>

namespace plovex::render {
namespace {

using ::testing::ElementsAre;

const std::string kTail = "\n[instr.a]\ncode = \"out(0)\"\n\n[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\n";

Patch load(const std::string& text) { return loadPatchText(text + kTail, "p.toml", "p.toml"); }

TEST(ShapePatch, ShapesMakeSpringTablesTrajectoriesAndMatrices) {
  const Patch p = load(R"toml(
[table.1]
gen = "grid"
rows = 2
cols = 3
wrap = true
value = 0.5
[table.2]
gen = "trajectory"
shape = "grid"
rows = 2
cols = 3
order = "snake"
[table.3]
gen = "trajectory"
shape = "chain"
masses = 3
[matrix.strip]
gen = "chain"
masses = 3
)toml");
  ASSERT_EQ(p.tables.size(), 3u);
  ShapeArgs grid{"grid", {{"rows", 2}, {"cols", 3}, {"wrap", 1}}};
  EXPECT_EQ(p.tables[0].values, stiffnessTable(makeTopology(grid), 0.5));
  EXPECT_THAT(p.tables[1].values, ElementsAre(0, 1, 2, 5, 4, 3));
  EXPECT_THAT(p.tables[2].values, ElementsAre(0, 1, 2));  // along the string by default
  ASSERT_EQ(p.matrices.size(), 1u);
  EXPECT_EQ(p.matrices[0].name, "strip");
  EXPECT_EQ(p.matrices[0].masses, 3);
  EXPECT_EQ(p.matrices[0].text, "<MATRIX>\n0 1\n1 0\n1 2\n2 1\n</MATRIX>\n");
  EXPECT_EQ(p.findMatrix("strip"), &p.matrices[0]);
  EXPECT_EQ(p.findMatrix("other"), nullptr);
}

TEST(ShapePatch, MistakesAreShownWhereTheyAreWritten) {
  const std::vector<test::PlaceCase> cases = {
      {"[table.1]\ngen = \"grid\"\nrows = 2\ncols = 0\nvalue = 1\n", {4, 8}, "expected cols from 1 to 4096, found 0"},
      {"[table.1]\ngen = \"grid\"\nrows = 2\ncols = 2\nwrap = 1\nvalue = 1\n", {5, 8}, "expected true or false for wrap"},
      {"[table.1]\ngen = \"chain\"\nmasses = 3\n", {1, 8}, "needs 'value'"},
      {"[table.1]\ngen = \"chain\"\nmasses = 3\nvalue = 1\nseed = 2\n", {5, 8}, "the shape 'chain' takes 'masses', not 'seed'"},
      {"[table.1]\ngen = \"trajectory\"\nshape = \"blob\"\n", {3, 9}, "unknown shape 'blob'"},
      {"[table.1]\ngen = \"trajectory\"\nshape = \"grid\"\nrows = 2\ncols = 2\norder = \"along\"\n", {6, 9},
       "a trajectory through 'grid' is one of 'rows', 'snake', 'spiral', not 'along'"},
      {"[matrix.plate]\ngen = \"grid\"\nrows = 2\n", {2, 7}, "the shape 'grid' needs 'cols'"},
      {"[matrix.plate]\ngen = \"ring\"\nmasses = 3\nvalue = 1\n", {4, 9}, "the shape 'ring' takes 'masses', not 'value'"},
      {"[matrix.\"a/b\"]\ngen = \"ring\"\nmasses = 3\n", {1, 9}, "expected a matrix name of letters"},
      {"[matrix.m]\nmasses = 3\n", {1, 9}, "matrix 'm' needs 'gen'"},
      // The stiff string bends: a matrix of one k_f cannot hold it.
      {"[matrix.m]\ngen = \"stiff\"\nmasses = 8\n", {2, 7}, "make it a [table.N] (gen = \"stiff\") for scanu"},
      {"[table.1]\ngen = \"stiff\"\nmasses = 8\nvalue = 0.1\n", {4, 9}, "the shape 'stiff' takes 'masses', 'closed', 'tension', 'bending', not 'value'"},
      {"[table.1]\ngen = \"stiff\"\nmasses = 8\nbending = nan\n", {4, 11}, "expected a number for bending"},
  };
  for (const auto& c : cases) test::expectMistake([&] { load(c.input); }, c);
}

}  // namespace
}  // namespace plovex::render
