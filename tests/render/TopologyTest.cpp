// Network shapes: their connections, tables, matrix texts, trajectories and
// layouts.

#include <plovex/patch/TableGenerators.h>
#include <plovex/patch/Topology.h>

#include <gmock/gmock.h>

#include <cmath>
#include <set>

namespace plovex::render {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

ShapeArgs shape(std::string name, std::map<std::string, double, std::less<>> values) { return {std::move(name), std::move(values)}; }

struct CountCase {
  ShapeArgs args;
  int masses;
  std::size_t links;  // directed: (i, j) and (j, i) count twice
  bool symmetric;
};

TEST(Topology, EachShapeHasTheConnectionsItsDrawingShows) {
  // Links are counted in both directions. A 3 × 4 grid has 9 horizontal and 8 vertical springs, so
  // 34 links; the triangular one adds 6 diagonals, so 46. Where wrapping leads to the same
  // neighbour twice, the link counts once: a 2 × 3 torus has 6 + 3 springs and 18 links, not 24.
  // The last case asks for an asymmetric network and still gets a symmetric one, because degree 8
  // among 9 masses links each mass to all the others.
  const std::vector<CountCase> cases = {
      {shape("chain", {{"masses", 1}}), 1, 0, true},
      {shape("chain", {{"masses", 2}}), 2, 2, true},
      {shape("chain", {{"masses", 5}}), 5, 8, true},
      {shape("ring", {{"masses", 2}}), 2, 2, true},
      {shape("ring", {{"masses", 7}}), 7, 14, true},
      {shape("stiff", {{"masses", 1}}), 1, 0, true},
      {shape("stiff", {{"masses", 2}}), 2, 2, true},
      {shape("stiff", {{"masses", 5}}), 5, 14, true},
      {shape("stiff", {{"masses", 3}, {"closed", 1}}), 3, 6, true},
      {shape("stiff", {{"masses", 4}, {"closed", 1}}), 4, 12, true},
      {shape("stiff", {{"masses", 9}, {"closed", 1}}), 9, 36, true},
      {shape("grid", {{"rows", 1}, {"cols", 1}}), 1, 0, true},
      {shape("grid", {{"rows", 1}, {"cols", 6}}), 6, 10, true},
      {shape("grid", {{"rows", 6}, {"cols", 1}}), 6, 10, true},
      {shape("grid", {{"rows", 3}, {"cols", 4}}), 12, 34, true},
      {shape("grid", {{"rows", 1}, {"cols", 5}, {"wrap", 1}}), 5, 10, true},
      {shape("grid", {{"rows", 2}, {"cols", 3}, {"wrap", 1}}), 6, 18, true},
      {shape("grid", {{"rows", 3}, {"cols", 5}, {"wrap", 1}}), 15, 60, true},
      {shape("tri", {{"rows", 1}, {"cols", 4}}), 4, 6, true},
      {shape("tri", {{"rows", 3}, {"cols", 4}}), 12, 46, true},
      {shape("tri", {{"rows", 4}, {"cols", 1}}), 4, 6, true},
      {shape("hex", {{"rows", 1}, {"cols", 4}}), 4, 6, true},
      {shape("hex", {{"rows", 3}, {"cols", 4}}), 12, 26, true},
      {shape("hex", {{"rows", 3}, {"cols", 5}}), 15, 34, true},
      {shape("full", {{"masses", 1}}), 1, 0, true},
      {shape("full", {{"masses", 6}}), 6, 30, true},
      {shape("random", {{"masses", 9}, {"degree", 0}}), 9, 0, true},
      {shape("random", {{"masses", 9}, {"degree", 8}}), 9, 72, true},
      {shape("random", {{"masses", 9}, {"degree", 8}, {"symmetric", 0}}), 9, 72, true},
  };
  for (const auto& c : cases) {
    const Topology t = makeTopology(c.args);
    const std::string what = c.args.shape + " of " + std::to_string(c.masses);
    EXPECT_EQ(t.masses, c.masses) << what;
    EXPECT_EQ(t.links.size(), c.links) << what;
    EXPECT_EQ(t.symmetric(), c.symmetric) << what;
    // No mass may be linked to itself, and both ends must be valid indices, since callers use them
    // directly as subscripts.
    for (const auto& [i, j] : t.links) {
      EXPECT_NE(i, j) << what;
      EXPECT_TRUE(i >= 0 && i < t.masses && j >= 0 && j < t.masses) << what;
    }
    // Pairs compare by i first and then by j, the order in which the matrix text lists them. Equal
    // neighbours would pass this check, so it is the count above that catches a duplicate.
    EXPECT_TRUE(std::is_sorted(t.links.begin(), t.links.end())) << what;
  }
}

TEST(Topology, InteriorMassesOfTheMembranesHaveTheirLatticesDegree) {
  for (const auto& [name, degree] : std::vector<std::pair<std::string, int>>{{"grid", 4}, {"tri", 6}, {"hex", 3}}) {
    const Topology t = makeTopology(shape(name, {{"rows", 8}, {"cols", 8}}));
    std::vector<int> in(64, 0);
    // Counting by the first index alone gives the degree, because each spring of these shapes
    // appears once from either end.
    for (const auto& l : t.links) ++in[static_cast<std::size_t>(l.first)];
    // Masses 27 (row 3, column 3) and 36 (row 4, column 4) lie away from the border, one in an odd
    // row and one in an even row. The maximum below shows that no other mass has more neighbours.
    EXPECT_EQ(in[3 * 8 + 3], degree) << name;
    EXPECT_EQ(in[4 * 8 + 4], degree) << name;
    EXPECT_EQ(*std::max_element(in.begin(), in.end()), degree) << name;
  }
  const Topology torus = makeTopology(shape("grid", {{"rows", 4}, {"cols", 5}, {"wrap", 1}}));
  std::vector<int> in(20, 0);
  for (const auto& l : torus.links) ++in[static_cast<std::size_t>(l.first)];
  // A set with the single element 4 means that all 20 masses have four neighbours.
  EXPECT_THAT(std::set<int>(in.begin(), in.end()), ElementsAre(4));  // no edge on a torus
}

TEST(Topology, RandomNetworksHaveTheirMeanDegreeAndAreFixedByTheSeed) {
  for (const double sym : {1.0, 0.0}) {
    const auto args = shape("random", {{"masses", 400}, {"degree", 6}, {"symmetric", sym}, {"seed", 5}});
    const Topology t = makeTopology(args);
    // 400 masses of mean degree 6 make about 2400 directed links; the tolerance of 0.3 accepts
    // 2280 to 2520.
    EXPECT_NEAR(static_cast<double>(t.links.size()) / 400.0, 6.0, 0.3);
    EXPECT_EQ(t.symmetric(), sym != 0);
    EXPECT_EQ(t.links, makeTopology(args).links);
    // A copy is needed because `args` is const; only the seed differs, so a difference in the
    // links comes from the seed.
    auto other = args;
    other.values["seed"] = 6;
    EXPECT_NE(t.links, makeTopology(other).links);
  }
}

TEST(Topology, TheTableAndTheMatrixTextHoldTheSameLinks) {
  const Topology t = makeTopology(shape("stiff", {{"masses", 4}}));
  const auto v = stiffnessTable(t, 0.25);
  ASSERT_EQ(v.size(), 16u);
  // Row i holds the links of mass i. Mass 0 reaches its neighbour 1 and its second neighbour 2 but
  // not 3, so row 0 is 0, 0.25, 0.25, 0. The ten non-zero entries match the ten lines of the text
  // below.
  EXPECT_THAT(v, ElementsAre(0, 0.25, 0.25, 0,  //
                             0.25, 0, 0.25, 0.25,  //
                             0.25, 0.25, 0, 0.25,  //
                             0, 0.25, 0.25, 0));
  EXPECT_EQ(matrixText(t), "<MATRIX>\n0 1\n0 2\n1 0\n1 2\n1 3\n2 0\n2 1\n2 3\n3 1\n3 2\n</MATRIX>\n");
  // The smallest rings matter most here: with two masses both neighbours are the same mass, and
  // with one mass the neighbour would be the mass itself.
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(stiffnessTable(makeTopology(shape("ring", {{"masses", n}})), 0.5), genRing(n, 0.5)) << n;
}

TEST(Topology, TrajectoriesVisitEveryMassInTheirOrder) {
  // The spiral takes the top row 0 to 3, goes down the right side through 7 to 11, back along the
  // bottom to 8, up to 4, and ends inside with 5 and 6.
  EXPECT_THAT(trajectoryOf(shape("grid", {{"rows", 3}, {"cols", 4}}), "spiral"), ElementsAre(0, 1, 2, 3, 7, 11, 10, 9, 8, 4, 5, 6));
  EXPECT_THAT(trajectoryOf(shape("grid", {{"rows", 2}, {"cols", 3}}), "snake"), ElementsAre(0, 1, 2, 5, 4, 3));
  EXPECT_THAT(trajectoryOf(shape("hex", {{"rows", 2}, {"cols", 2}}), "rows"), ElementsAre(0, 1, 2, 3));
  // The way back leaves out both ends, so 4 masses give 6 entries and a repeated reading does not
  // dwell on 0 or 3. With one mass there is no way back.
  EXPECT_THAT(trajectoryOf(shape("chain", {{"masses", 4}}), "bounce"), ElementsAre(0, 1, 2, 3, 2, 1));
  EXPECT_THAT(trajectoryOf(shape("chain", {{"masses", 1}}), "bounce"), ElementsAre(0));
  EXPECT_THAT(trajectoryOf(shape("ring", {{"masses", 3}}), "along"), ElementsAre(0, 1, 2));
  // Sizes that do not divide evenly: every mass once, whatever the order.
  for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{{1, 7}, {7, 1}, {3, 5}, {5, 3}, {4, 4}, {6, 5}})
    for (std::string_view order : trajectoryOrders("tri")) {
      const auto path = trajectoryOf(shape("tri", {{"rows", rows}, {"cols", cols}}), order);
      // The right length together with no repeated value shows that no mass is visited twice.
      std::set<double> seen(path.begin(), path.end());
      EXPECT_EQ(path.size(), static_cast<std::size_t>(rows * cols)) << order << " " << rows << "x" << cols;
      EXPECT_EQ(seen.size(), path.size()) << order << " " << rows << "x" << cols;
    }
}

TEST(Topology, LaidOutNeighboursStandOneSpacingApart) {
  // The grid is listed without wrap: a link across the seam of a torus joins masses at opposite
  // edges, which cannot stand one spacing apart in a flat drawing.
  const std::vector<ShapeArgs> cases = {shape("chain", {{"masses", 5}}), shape("stiff", {{"masses", 6}}),
                                        shape("grid", {{"rows", 3}, {"cols", 4}}), shape("tri", {{"rows", 4}, {"cols", 5}}),
                                        shape("hex", {{"rows", 4}, {"cols", 5}})};
  for (const auto& args : cases) {
    const auto at = layoutOf(args);
    const Topology t = makeTopology(args);
    ASSERT_EQ(at.size(), static_cast<std::size_t>(t.masses));
    // For the stiff string this fixes the drawing as a strip of equilateral triangles, since
    // masses i, i + 1 and i + 2 are all linked to one another.
    for (const auto& [i, j] : t.links) {
      const double d = std::hypot(at[static_cast<std::size_t>(i)].x - at[static_cast<std::size_t>(j)].x,
                                  at[static_cast<std::size_t>(i)].y - at[static_cast<std::size_t>(j)].y);
      // The stiff string's second neighbours stand one spacing apart too.
      EXPECT_NEAR(d, 1.0, 1e-12) << args.shape << " " << i << "-" << j;
    }
  }
}

TEST(Topology, ParametersThatCannotMakeANetworkNameTheirKey) {
  // The limit of 4096 masses holds for the product too: 64 × 65 = 4160 is refused under 'cols'
  // although either number alone would do. A mass has at most masses - 1 partners, so degree 5
  // among 5 masses is one too many. A chain with no parameters at all is reported under 'gen', not
  // under 'masses'.
  const std::vector<std::pair<ShapeArgs, std::string>> cases = {
      {shape("chain", {}), "gen"},
      {shape("blob", {{"masses", 3}}), "gen"},
      {shape("chain", {{"masses", 0}}), "masses"},
      {shape("chain", {{"masses", 4097}}), "masses"},
      {shape("chain", {{"masses", 2.5}}), "masses"},
      {shape("chain", {{"masses", 3}, {"rows", 2}}), "rows"},
      {shape("grid", {{"rows", 64}, {"cols", 65}}), "cols"},
      {shape("random", {{"masses", 5}, {"degree", 5}}), "degree"},
      {shape("random", {{"masses", 5}, {"degree", 1}, {"seed", -1}}), "seed"},
  };
  for (const auto& [args, key] : cases) {
    // The exception is caught by hand because its key has to be read. ADD_FAILURE runs only if
    // nothing was thrown, and it does not end the test, so the remaining cases still run.
    try {
      (void)makeTopology(args);
      ADD_FAILURE() << args.shape << ": no error";
    } catch (const GeneratorError& e) {
      EXPECT_EQ(e.key(), key) << args.shape << ": " << e.what();
    }
  }
  try {
    (void)trajectoryOf(shape("grid", {{"rows", 2}, {"cols", 2}}), "along");
    ADD_FAILURE();
  } catch (const GeneratorError& e) {
    EXPECT_EQ(e.key(), "order");
    EXPECT_THAT(e.what(), HasSubstr("'rows', 'snake', 'spiral'"));
  }
}

}  // namespace
}  // namespace plovex::render
