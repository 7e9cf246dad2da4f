/*
 * Turns a named shape and its parameters into a spring network, and gives the tables, matrix text,
 * trajectories and drawing places that go with it. makeTopology, trajectoryOf and layoutOf each
 * pass their arguments through sized(), which throws GeneratorError before anything is built;
 * stiffStringTable gets the same checks through makeTopology. Links then gathers directed pairs
 * from the generator of the shape, and its done() sorts them and drops repeats. Masses are
 * numbered row by row, r × cols + c, with a string as a single row, so links, trajectories and
 * places all speak of the same mass.
 */
#include <plovex/patch/TableGenerators.h>
#include <plovex/patch/Topology.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace plovex::render {
namespace {

constexpr double kPi = 3.141592653589793;

// Also serves 'ring' and 'full', see shapeKeys().
constexpr std::array kStringKeys = {ShapeKeyDef{"masses", ShapeKey::Whole, true}};
constexpr std::array kSecondNeighbourKeys = {ShapeKeyDef{"masses", ShapeKey::Whole, true}, ShapeKeyDef{"closed", ShapeKey::Flag, false}};
constexpr std::array kStiffKeys = {ShapeKeyDef{"masses", ShapeKey::Whole, true}, ShapeKeyDef{"closed", ShapeKey::Flag, false},
                                   ShapeKeyDef{"tension", ShapeKey::Number, false}, ShapeKeyDef{"bending", ShapeKey::Number, false}};
constexpr std::array kGridKeys = {ShapeKeyDef{"rows", ShapeKey::Whole, true}, ShapeKeyDef{"cols", ShapeKey::Whole, true},
                                  ShapeKeyDef{"wrap", ShapeKey::Flag, false}};
constexpr std::array kMembraneKeys = {ShapeKeyDef{"rows", ShapeKey::Whole, true}, ShapeKeyDef{"cols", ShapeKey::Whole, true}};
constexpr std::array kRandomKeys = {ShapeKeyDef{"masses", ShapeKey::Whole, true}, ShapeKeyDef{"degree", ShapeKey::Number, true},
                                    ShapeKeyDef{"symmetric", ShapeKey::Flag, false}, ShapeKeyDef{"seed", ShapeKey::Whole, false}};

constexpr std::array<std::string_view, 2> kStringOrders = {"along", "bounce"};
constexpr std::array<std::string_view, 3> kMembraneOrders = {"rows", "snake", "spiral"};

bool isMembrane(std::string_view shape) { return shape == "grid" || shape == "tri" || shape == "hex"; }
// Strings whose masses reach their second neighbours.
bool reachesTwo(std::string_view shape) { return shape == "stiff" || shape == "second-neighbour"; }

// The shape's parameters, checked: every key known, the required ones there,
// sizes in range.
struct Sized {
  // Refers to the caller's text, so a Sized must not outlive the arguments it was made from.
  std::string_view shape;
  int masses = 0;
  int rows = 1, cols = 1;  // membranes
  bool flag = false;       // closed, wrap or symmetric
  double degree = 0;
  std::uint64_t seed = 1;
};

double valueOr(const ShapeArgs& a, std::string_view key, double fallback) {
  const auto it = a.values.find(key);
  return it == a.values.end() ? fallback : it->second;
}

// A missing key reads as 0 and so fails the lower bound. Writing the test as !(v >= 1) refuses NaN
// too. The cast drops no fraction, because sized() has already refused values that are not whole.
int count(const ShapeArgs& a, std::string_view key, int most) {
  const double v = valueOr(a, key, 0);
  if (!(v >= 1) || v > most)
    throw GeneratorError(std::string(key), fmt::format("expected {} from 1 to {}, found {}", key, most, v));
  return static_cast<int>(v);
}

// Unknown keys are refused before missing ones are looked for, so a misspelt key is named itself
// rather than reported as the absence of the right one.
Sized sized(const ShapeArgs& a) {
  const auto keys = shapeKeys(a.shape);
  if (keys.empty()) throw GeneratorError("gen", fmt::format("unknown shape '{}': expected {}", a.shape, shapeNames()));
  for (const auto& [k, v] : a.values) {
    const ShapeKeyDef* def = findShapeKey(keys, k);
    if (def == nullptr) {
      std::string list;
      for (const auto& s : keys) list += (list.empty() ? "'" : ", '") + std::string(s.name) + "'";
      throw GeneratorError(k, fmt::format("the shape '{}' takes {}, not '{}'", a.shape, list, k));
    }
    // NaN differs from its own floor and is refused here. Infinity equals its floor and passes, to
    // be caught by the range checks further down.
    if (def->kind == ShapeKey::Whole && v != std::floor(v)) throw GeneratorError(k, fmt::format("expected a whole number for {}", k));
  }
  for (const auto& s : keys)
    if (s.required && !a.values.count(s.name))
      throw GeneratorError("gen", fmt::format("the shape '{}' needs '{}'", a.shape, s.name));
  Sized z;
  z.shape = a.shape;
  if (isMembrane(a.shape)) {
    z.rows = count(a, "rows", kMaxShapeMasses);
    z.cols = count(a, "cols", kMaxShapeMasses);
    // Each side may be in range while the product is not, so the product needs its own check.
    if (z.rows * z.cols > kMaxShapeMasses)
      throw GeneratorError("cols", fmt::format("a network has at most {} masses, rows × cols gives {}", kMaxShapeMasses, z.rows * z.cols));
    z.masses = z.rows * z.cols;
    z.flag = valueOr(a, "wrap", 0) != 0;
  } else {
    z.masses = count(a, "masses", kMaxShapeMasses);
    // With rows left at 1, the row and column loops of trajectoryOf and layoutOf walk a string as
    // one row.
    z.cols = z.masses;
    // Random networks are symmetric unless told otherwise; the other shapes here are open unless
    // closed. 'chain', 'ring' and 'full' do not accept 'closed', so their flag stays false.
    z.flag = valueOr(a, a.shape == "random" ? "symmetric" : "closed", a.shape == "random" ? 1 : 0) != 0;
  }
  if (a.shape == "random") {
    z.degree = valueOr(a, "degree", 0);
    // A mass has masses - 1 possible partners, which bounds the mean. A single mass therefore
    // takes only degree 0.
    if (!(z.degree >= 0) || z.degree > z.masses - 1)
      throw GeneratorError("degree", fmt::format("expected a mean degree from 0 to masses - 1 = {}, found {}", z.masses - 1, z.degree));
    const double seed = valueOr(a, "seed", 1);
    // The upper bound lies below 2^53, so a whole seed is held exactly by the double and converts
    // without change.
    if (!(seed >= 0) || seed > 9.0e15) throw GeneratorError("seed", fmt::format("expected a seed of 0 or more, found {}", seed));
    z.seed = static_cast<std::uint64_t>(seed);
  }
  return z;
}

// Gathers links; a pair (i, i) is a spring that does nothing and is left out.
class Links {
 public:
  explicit Links(int masses) : masses_(masses) {}
  void one(int i, int j) {
    if (i != j) out_.emplace_back(i, j);
  }
  void both(int i, int j) {
    one(i, j);
    one(j, i);
  }
  // Generators may add the same pair more than once, as a closed string of two masses does; the
  // repeats go here. The sorted order is also what Topology::symmetric() searches by. The list is
  // moved out, so call this once, last.
  Topology done() {
    std::sort(out_.begin(), out_.end());
    out_.erase(std::unique(out_.begin(), out_.end()), out_.end());
    return {masses_, std::move(out_)};
  }

 private:
  int masses_;
  std::vector<std::pair<int, int>> out_;
};

// Links each mass to the next `reach` masses, and both() adds the way back. With n = 5, reach 2
// and closed, mass 4 wraps to (4 + 1) % 5 = 0 and (4 + 2) % 5 = 1; open, it adds nothing of its
// own.
void stringLinks(Links& l, int n, int reach, bool closed) {
  for (int i = 0; i < n; ++i)
    for (int d = 1; d <= reach; ++d) {
      if (i + d < n)
        l.both(i, i + d);
      else if (closed)
        l.both(i, (i + d) % n);
    }
}

void membraneLinks(Links& l, const Sized& z) {
  const auto at = [&](int r, int c) { return r * z.cols + c; };
  for (int r = 0; r < z.rows; ++r)
    for (int c = 0; c < z.cols; ++c) {
      const int m = at(r, c);
      const bool right = c + 1 < z.cols, down = r + 1 < z.rows;
      if (z.shape == "grid") {
        // Wrapping a single column leads back to the same mass, which one() leaves out; wrapping
        // two columns gives the same pair twice, which done() merges.
        if (right || z.flag) l.both(m, at(r, (c + 1) % z.cols));
        if (down || z.flag) l.both(m, at((r + 1) % z.rows, c));
      } else if (z.shape == "tri") {
        // Odd rows sit half a spacing to the right: each mass meets two of
        // the row below.
        if (right) l.both(m, at(r, c + 1));
        if (!down) continue;
        l.both(m, at(r + 1, c));
        // Even rows reach down to columns c - 1 and c, odd rows to c and c + 1. Column 2 of row 0
        // meets columns 1 and 2 of row 1; column 2 of row 1 meets columns 2 and 3 of row 2.
        const int side = r % 2 == 0 ? c - 1 : c + 1;
        if (side >= 0 && side < z.cols) l.both(m, at(r + 1, side));
      } else {
        // A honeycomb drawn as a brick wall: every mass meets its row
        // neighbours and, every other one, the mass below.
        if (right) l.both(m, at(r, c + 1));
        // Where r + c is even the link goes down, and the mass above, having an odd sum, sends
        // none. So a mass has at most one vertical link and three neighbours in all.
        if (down && (r + c) % 2 == 0) l.both(m, at(r + 1, c));
      }
    }
}

void randomLinks(Links& l, const Sized& z) {
  // Guards the division by masses - 1 below.
  if (z.masses < 2) return;
  // Each of the masses - 1 possible partners is taken with this chance, so the expected count is
  // the degree: 101 masses at degree 5 give p = 0.05.
  const double p = z.degree / (z.masses - 1);
  SeededRandom rng(z.seed);
  for (int i = 0; i < z.masses; ++i)
    for (int j = z.flag ? i + 1 : 0; j < z.masses; ++j) {
      if (i == j) continue;
      // One number is drawn for each candidate pair, in loop order. Changing the loops or skipping
      // a draw would give another network for the same seed. Without symmetry, i to j and j to i
      // are drawn separately.
      if (rng.uniform() < p) z.flag ? l.both(i, j) : l.one(i, j);
    }
}

// Walks the border clockwise, then shrinks the rectangle by one on each side. A 3 × 3 membrane
// gives 0 1 2 5 8 7 6 3 4.
std::vector<double> spiral(int rows, int cols) {
  std::vector<double> out;
  int top = 0, bottom = rows - 1, left = 0, right = cols - 1;
  const auto put = [&](int r, int c) { out.push_back(static_cast<double>(r * cols + c)); };
  while (top <= bottom && left <= right) {
    for (int c = left; c <= right; ++c) put(top, c);
    for (int r = top + 1; r <= bottom; ++r) put(r, right);
    // When one row is left, the top walk has covered it; going back would visit its masses twice.
    // The test on left and right below does the same for a single column.
    if (top < bottom)
      for (int c = right - 1; c >= left; --c) put(bottom, c);
    if (left < right)
      for (int r = bottom - 1; r > top; --r) put(r, left);
    ++top, --bottom, ++left, --right;
  }
  return out;
}

}  // namespace

// The spans point at constants that live as long as the program. An empty span means an unknown
// shape, and sized() and trajectoryOrders() test for that.
std::span<const ShapeKeyDef> shapeKeys(std::string_view shape) {
  if (shape == "chain" || shape == "ring" || shape == "full") return kStringKeys;
  if (shape == "stiff") return kStiffKeys;
  if (shape == "second-neighbour") return kSecondNeighbourKeys;
  if (shape == "grid") return kGridKeys;
  if (shape == "tri" || shape == "hex") return kMembraneKeys;
  if (shape == "random") return kRandomKeys;
  return {};
}

// The result points into `keys`, so it is valid only as long as the array behind the span.
const ShapeKeyDef* findShapeKey(std::span<const ShapeKeyDef> keys, std::string_view name) {
  const auto it = std::find_if(keys.begin(), keys.end(), [name](const ShapeKeyDef& d) { return d.name == name; });
  return it == keys.end() ? nullptr : &*it;
}

std::string_view shapeNames() { return "chain, ring, stiff, second-neighbour, grid, tri, hex, full or random"; }

std::string_view matrixRefusal(std::string_view shape) {
  if (shape != "stiff") return {};
  return "the stiff shape bends: its second neighbours pull with a negative spring and its neighbours with tension plus 4 × "
         "bending, which a connection matrix, every spring the one k_f, cannot hold; make it a [table.N] (gen = \"stiff\") for "
         "scanu, or take 'second-neighbour' (neighbours and second neighbours, all springs alike) for xscanu";
}

// Entry i × n + j is the spring pulling mass i towards mass j; pairs without a link stay 0. In the
// middle of a long string, tension 1 and bending 0.25 give 1 + 4 × 0.25 = 2 between neighbours and
// -0.25 between second neighbours. sized() does not check these two parameters for being finite,
// so that is done here.
std::vector<double> stiffStringTable(const ShapeArgs& args) {
  const Topology t = makeTopology(args);
  const double tension = valueOr(args, "tension", kStiffTension), bending = valueOr(args, "bending", kStiffBending);
  if (!std::isfinite(tension)) throw GeneratorError("tension", fmt::format("expected a finite tension, found {}", tension));
  if (!std::isfinite(bending)) throw GeneratorError("bending", fmt::format("expected a finite bending, found {}", bending));
  const auto n = static_cast<std::size_t>(t.masses);
  std::vector<double> v(n * n, 0.0);
  for (const auto& [i, j] : t.links) {
    // The fourth difference: B·(x[i−2] − 4·x[i−1] + 6·x[i] − 4·x[i+1] + x[i+2]),
    // as springs pulling mass i towards mass j.
    const int apart = std::abs(i - j);
    const bool near = apart == 1 || apart == t.masses - 1;
    v[static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)] += near ? tension + 4 * bending : -bending;
  }
  return v;
}

// Looks up the reverse of each link by binary search, so `links` must be sorted, as done() leaves
// it. A link from a mass to itself is its own reverse, and no links at all count as symmetric.
bool Topology::symmetric() const {
  return std::all_of(links.begin(), links.end(),
                     [&](const auto& p) { return std::binary_search(links.begin(), links.end(), std::pair{p.second, p.first}); });
}

Topology makeTopology(const ShapeArgs& args) {
  const Sized z = sized(args);
  Links l(z.masses);
  if (z.shape == "chain") stringLinks(l, z.masses, 1, false);
  if (z.shape == "ring") {
    // Returned directly, since Links would drop the pair (0, 0).
    if (z.masses == 1) return {1, {{0, 0}}};  // the ring table of one mass has always held its one entry
    stringLinks(l, z.masses, 1, true);
  }
  if (reachesTwo(z.shape)) stringLinks(l, z.masses, 2, z.flag);
  // A reach of n takes in every later mass, so each pair is linked without wrapping.
  if (z.shape == "full") stringLinks(l, z.masses, z.masses, false);
  if (isMembrane(z.shape)) membraneLinks(l, z);
  if (z.shape == "random") randomLinks(l, z);
  return l.done();
}

// Row by row: with 3 masses the link (1, 2) sets entry 1 × 3 + 2 = 5.
std::vector<double> stiffnessTable(const Topology& t, double value) {
  std::vector<double> v(static_cast<std::size_t>(t.masses) * static_cast<std::size_t>(t.masses), 0.0);
  for (const auto& [i, j] : t.links) v[static_cast<std::size_t>(i) * static_cast<std::size_t>(t.masses) + static_cast<std::size_t>(j)] = value;
  return v;
}

std::string matrixText(const Topology& t) {
  std::string out = "<MATRIX>\n";
  // Ten bytes hold a link of two four-digit numbers with its space and newline, and the last ten
  // the closing tag. Longer numbers only make the string grow again.
  out.reserve(out.size() + t.links.size() * 10 + 10);
  for (const auto& [i, j] : t.links) out += fmt::format("{} {}\n", i, j);
  out += "</MATRIX>\n";
  return out;
}

std::span<const std::string_view> trajectoryOrders(std::string_view shape) {
  if (shapeKeys(shape).empty()) return {};
  if (isMembrane(shape)) return kMembraneOrders;
  return kStringOrders;
}

std::vector<double> trajectoryOf(const ShapeArgs& args, std::string_view order) {
  const Sized z = sized(args);
  const auto orders = trajectoryOrders(z.shape);
  if (std::find(orders.begin(), orders.end(), order) == orders.end()) {
    std::string list;
    for (auto o : orders) list += (list.empty() ? "'" : ", '") + std::string(o) + "'";
    throw GeneratorError("order", fmt::format("a trajectory through '{}' is one of {}, not '{}'", z.shape, list, order));
  }
  std::vector<double> out;
  if (order == "spiral") return spiral(z.rows, z.cols);
  for (int r = 0; r < z.rows; ++r)
    for (int c = 0; c < z.cols; ++c) {
      // Odd rows run backwards, so successive masses stay adjacent: with 3 columns, 0 1 2 5 4 3 6
      // 7 8.
      const int col = order == "snake" && r % 2 == 1 ? z.cols - 1 - c : c;
      out.push_back(static_cast<double>(r * z.cols + col));
    }
  // Comes back without repeating either end, so a looped trajectory does not dwell there: 5 masses
  // give 0 1 2 3 4 3 2 1. One or two masses add nothing.
  if (order == "bounce")
    for (int i = z.masses - 2; i >= 1; --i) out.push_back(static_cast<double>(i));
  return out;
}

std::vector<Point> layoutOf(const ShapeArgs& args) {
  const Sized z = sized(args);
  std::vector<Point> out;
  out.reserve(static_cast<std::size_t>(z.masses));
  const bool circle = z.shape == "ring" || z.shape == "full" || z.shape == "random" || (reachesTwo(z.shape) && z.flag);
  // Makes the circumference equal to the number of masses, so neighbours lie about 1 apart. Up to
  // 6 masses would give less than 1, and the radius is held at 1.
  const double radius = std::max(1.0, z.masses / (2 * kPi));
  const double h = std::sqrt(3.0) / 2;
  for (int r = 0; r < z.rows; ++r)
    for (int c = 0; c < z.cols; ++c) {
      const int i = r * z.cols + c;
      if (circle) {
        // Mass 0 sits at (0, -radius), a quarter turn before the x axis.
        const double a = 2 * kPi * i / z.masses - kPi / 2;
        out.push_back({radius * std::cos(a), radius * std::sin(a)});
      } else if (reachesTwo(z.shape)) {
        out.push_back({0.5 * i, i % 2 == 1 ? h : 0.0});  // second neighbours side by side
      } else if (z.shape == "tri") {
        // The half shift and the row height h put linked masses exactly 1 apart, both along a row
        // and between rows.
        out.push_back({c + (r % 2 == 1 ? 0.5 : 0.0), r * h});
      } else if (z.shape == "hex") {
        // Raising alternate masses by 0.5 bends the brick wall into hexagons. Row neighbours
        // differ by (h, 0.5), length 1, and a linked vertical pair by 1.5 - 0.5 = 1.
        out.push_back({c * h, 1.5 * r + ((r + c) % 2 == 0 ? 0.5 : 0.0)});
      } else {
        out.push_back({static_cast<double>(c), static_cast<double>(r)});
      }
    }
  return out;
}

}  // namespace plovex::render
