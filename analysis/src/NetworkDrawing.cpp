/*
 * Turns the scanu and xscanu statements of one instrument into drawings: where the masses sit,
 * which springs join them and which scanners read them. networkDrawings() takes the mass count
 * from the mass table first, because springsOf() needs it to read a square spring table or a
 * matrix text. springsOf() then picks a known shape, a set of links or, when neither can be had, a
 * bare circle. Links without a shape go to spectralLayout(), which uses low eigenvectors of the
 * graph's Laplacian as coordinates and falls back to the circle.
 */
#include <plovex/analysis/NetworkDrawing.h>

#include <plovex/analysis/NetworkModels.h>

#include "LoadValues.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <Spectra/MatOp/SparseSymShiftSolve.h>
#include <Spectra/SymEigsShiftSolver.h>

#include <algorithm>
#include <cmath>

namespace plovex::render {
namespace {

using detail::Evaluator;

constexpr double kPi = 3.141592653589793;
// Up to this many masses the Laplacian is solved whole; above, only its
// lowest eigenvalues are sought.
constexpr int kDenseLayoutMasses = 400;
constexpr int kMostLaidOutMasses = 65536;

// A radius of n/2π puts an arc of 1 between neighbours, so 100 masses lie on a radius of about
// 15.9; up to six masses the minimum of 1 applies. Mass 0 is at angle −π/2.
std::vector<Point> circle(int n) {
  std::vector<Point> out;
  const double radius = std::max(1.0, n / (2 * kPi));
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / std::max(1, n) - kPi / 2;
    out.push_back({radius * std::cos(a), radius * std::sin(a)});
  }
  return out;
}

// The eigenvectors of the lowest eigenvalues after the first, in rising
// order; nothing when the graph falls apart (a second zero eigenvalue) or a
// solver fails.
std::optional<Eigen::MatrixXd> lowModes(int n, const std::vector<std::pair<int, int>>& edges, int count) {
  count = std::min(count, n - 1);
  if (n <= kDenseLayoutMasses) {
    Eigen::MatrixXd l = Eigen::MatrixXd::Zero(n, n);
    // Each edge adds −1 at both off-diagonal places and 1 to the degree of both ends. An edge
    // listed twice would weigh double, so the list must come without duplicates.
    for (const auto& [i, j] : edges) l(i, j) -= 1, l(j, i) -= 1, l(i, i) += 1, l(j, j) += 1;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(l);
    // Eigen gives the eigenvalues in rising order: index 1 is the second lowest, and column 0, the
    // constant vector that would put every mass at one point, is left out. Reading index 1 needs n
    // ≥ 2.
    if (solver.info() != Eigen::Success || solver.eigenvalues()(1) < 1e-9) return std::nullopt;
    return Eigen::MatrixXd(solver.eigenvectors().middleCols(1, count));
  }
  std::vector<Eigen::Triplet<double>> entries;
  for (const auto& [i, j] : edges)
    entries.insert(entries.end(), {{i, j, -1.0}, {j, i, -1.0}, {i, i, 1.0}, {j, j, 1.0}});
  Eigen::SparseMatrix<double> l(n, n);
  l.setFromTriplets(entries.begin(), entries.end());
  // Shift-invert just below 0: the eigenvalues nearest it are the lowest.
  Spectra::SparseSymShiftSolve<double> op(l);
  // The Laplacian itself is singular, so the shift cannot be 0. At −0.001 an eigenvalue λ turns
  // into 1/(λ + 0.001): 0 becomes 1000 and 1 about 0.999, which is why the largest are asked for
  // below. One more than count is sought because the constant vector comes along.
  Spectra::SymEigsShiftSolver<Spectra::SparseSymShiftSolve<double>> eigs(op, count + 1, std::min(n, 3 * count + 8), -1e-3);
  eigs.init();
  eigs.compute(Spectra::SortRule::LargestMagn, 2000, 1e-9);
  if (eigs.info() != Spectra::CompInfo::Successful) return std::nullopt;
  const Eigen::VectorXd values = eigs.eigenvalues();
  // Sorted through an index so that each value keeps its eigenvector's column; order[0] is then
  // the constant vector, skipped when copying.
  std::vector<int> order(static_cast<std::size_t>(values.size()));
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return values(a) < values(b); });
  if (values(order[1]) < 1e-9) return std::nullopt;
  Eigen::MatrixXd out(n, count);
  for (int k = 0; k < count; ++k) out.col(k) = eigs.eigenvectors().col(order[static_cast<std::size_t>(k + 1)]);
  return out;
}

// How many masses sit apart from every other in a layout, at a tenth of the
// mean spring's length.
int apart(const std::vector<Point>& at) {
  // Positions are rounded to cells 0.1 wide and the distinct cells counted, so masses that fall
  // together count once: x = 0.47 and x = 0.52 both land in cell 5. This relies on the caller
  // having scaled the mean edge to 1.
  std::vector<std::pair<long long, long long>> cells;
  for (const Point& p : at) cells.emplace_back(std::llround(p.x * 10), std::llround(p.y * 10));
  std::sort(cells.begin(), cells.end());
  return static_cast<int>(std::unique(cells.begin(), cells.end()) - cells.begin());
}

// A table's values, from where they are now or from the patch.
std::span<const double> valuesOf(const Patch& patch, const TableValues& tables, double number) {
  if (!std::isfinite(number) || std::fabs(number) > 2147483647.0) return {};
  // An empty span from the callback means it holds no such table, and the patch's own values are
  // used instead.
  if (tables)
    if (const auto held = tables(static_cast<int>(std::trunc(number))); !held.empty()) return held;
  const PatchTable* t = detail::tableOf(patch, number);
  return t != nullptr ? std::span<const double>(t->values) : std::span<const double>{};
}

std::vector<int> massesOf(std::span<const double> values) {
  std::vector<int> out;
  // Values that are not finite or too large to cast become −1 instead of being dropped, so every
  // entry keeps its place in the trajectory.
  for (double v : values) out.push_back(std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : -1);
  return out;
}

// Springs and layout from a shape's parameters; a random shape is laid out
// from its graph, its circle hiding the structure.
void fromShape(NetworkDrawing& d, const ShapeArgs& shape) {
  const Topology topo = makeTopology(shape);
  // The shape's own count replaces the one taken from the mass table, so that links and positions
  // agree.
  d.masses = topo.masses;
  d.links = topo.links;
  d.layout = shape.shape;
  const auto wrap = shape.values.find("wrap");
  d.wraps = shape.shape == "grid" && wrap != shape.values.end() && wrap->second != 0;
  if (shape.shape == "random") {
    bool onCircle = false;
    d.at = spectralLayout(d.masses, d.links, &onCircle);
    d.layout = onCircle ? "circle" : "graph";
  } else {
    d.at = layoutOf(shape);
  }
}

void fromLinks(NetworkDrawing& d, std::vector<std::pair<int, int>> links) {
  // Only exact repeats go: (1, 2) and (2, 1) both stay, as each is a pull in one direction.
  // spectralLayout() folds them into one edge for itself.
  std::sort(links.begin(), links.end());
  links.erase(std::unique(links.begin(), links.end()), links.end());
  d.links = std::move(links);
  bool onCircle = false;
  d.at = spectralLayout(d.masses, d.links, &onCircle);
  d.layout = onCircle ? "circle" : "graph";
}

// The springs input of a statement: a table (scanu, or xscanu joining every
// pair) or xscanu's matrix text.
void springsOf(NetworkDrawing& d, const Patch& patch, const TableValues& tables, const Operand& springs, std::optional<double> table) {
  const bool extended = d.opcode == "xscanu";
  if (extended && springs.kind == Operand::Kind::Text) {
    // A matrix defined in the patch carries its shape, so its text need not be parsed; only a
    // matrix file gets that far.
    if (const PatchMatrix* m = patch.findMatrix(springs.text)) return fromShape(d, m->shape);
    if (const auto text = detail::matrixTextOf(patch, springs.text)) {
      bool valid = false;
      auto links = readMatrixLinks(*text, d.masses, valid);
      std::erase_if(links, [](const auto& l) { return l.first == l.second; });
      if (valid) return fromLinks(d, std::move(links));
    }
  } else if (table) {
    const auto n = static_cast<std::size_t>(d.masses);
    const PatchTable* t = detail::tableOf(patch, *table);
    if (t != nullptr && t->shape && !extended) return fromShape(d, *t->shape);
    const auto values = valuesOf(patch, tables, *table);
    if (n > 0 && values.size() >= n * n) {
      std::vector<std::pair<int, int>> links;
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
          if (i != j && (extended || values[i * n + j] != 0)) links.emplace_back(static_cast<int>(i), static_cast<int>(j));
      // With every pair joined, all Laplacian eigenvalues after the first are equal, so no pair of
      // modes stands out and the circle is used directly.
      if (extended) {
        d.links = std::move(links);
        d.at = circle(d.masses);
        d.layout = "full";
        return;
      }
      return fromLinks(d, std::move(links));
    }
  }
  // Reached when the springs are unknown, unreadable or too few for the masses; the drawing then
  // has no links.
  d.at = circle(d.masses);
  d.layout = "circle";
}

std::vector<ScannerDrawing> scannersOf(const Patch& patch, const TableValues& tables, const std::vector<Program>& programs,
                                       std::string_view reader, double id, const std::string& instrument, const Note* note) {
  std::vector<ScannerDrawing> out;
  for (const Program& prog : programs)
    for (std::size_t k = 0; k < prog.ops.size(); ++k) {
      const Operation& op = prog.ops[k];
      if (op.row == nullptr || op.row->opname == nullptr || op.row->opname != reader || op.args.size() <= kScannerIdInput) continue;
      // The note's fields belong to its own instrument only. A scanner elsewhere is found when its
      // id is known without them.
      Evaluator e(prog, prog.instrument == instrument ? note : nullptr);
      const auto reads = e.value(op.args[kScannerIdInput], k);
      if (!reads || std::trunc(*reads) != std::trunc(id)) continue;
      ScannerDrawing s;
      s.opcode = std::string(reader);
      s.instrument = prog.instrument;
      s.pos = op.pos;
      if (const auto table = e.value(op.args[3], k)) s.trajectory = massesOf(valuesOf(patch, tables, *table));
      s.frequency = e.value(op.args[2], k);
      out.push_back(std::move(s));
    }
  return out;
}

}  // namespace

std::vector<Point> spectralLayout(int masses, const std::vector<std::pair<int, int>>& links, bool* onCircle) {
  // Set first so that every early return of a circle reports itself rightly; it is cleared only
  // once a spectral layout has been chosen.
  if (onCircle != nullptr) *onCircle = true;
  std::vector<std::pair<int, int>> edges;
  for (const auto& [i, j] : links)
    if (i != j && i >= 0 && j >= 0 && i < masses && j < masses) edges.emplace_back(std::min(i, j), std::max(i, j));
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  if (masses < 3 || edges.empty() || masses > kMostLaidOutMasses) return circle(masses);
  // The lowest pair of modes may fold the graph onto itself (a ring with
  // chords across it); the first pair that keeps the masses apart is taken.
  const auto modes = lowModes(masses, edges, 6);
  if (!modes) return circle(masses);
  std::vector<Point> best;
  int bestApart = -1;
  // Tries neighbouring modes as x and y, (0, 1), then (1, 2) and so on, each scaled to a mean edge
  // length of 1 so that apart() judges them alike.
  for (Eigen::Index k = 0; k + 1 < modes->cols(); ++k) {
    double length = 0;
    for (const auto& [i, j] : edges) length += std::hypot((*modes)(i, k) - (*modes)(j, k), (*modes)(i, k + 1) - (*modes)(j, k + 1));
    length /= static_cast<double>(edges.size());
    if (!(length > 0) || !std::isfinite(length)) continue;
    std::vector<Point> at;
    for (int i = 0; i < masses; ++i) at.push_back({(*modes)(i, k) / length, (*modes)(i, k + 1) / length});
    const int a = apart(at);
    if (a > bestApart) best = std::move(at), bestApart = a;
    // Good enough once nine tenths of the masses have a cell of their own, 360 of 400; otherwise
    // the best pair wins, the lower one on a tie.
    if (bestApart >= masses * 9 / 10) break;
  }
  if (best.empty()) return circle(masses);
  if (onCircle != nullptr) *onCircle = false;
  return best;
}

std::vector<NetworkDrawing> networkDrawings(const Patch& patch, const std::vector<Program>& programs, const std::string& instrument,
                                            const Note* note, const TableValues& tables) {
  std::vector<NetworkDrawing> out;
  for (const Program& prog : programs) {
    if (prog.instrument != instrument) continue;
    for (std::size_t k = 0; k < prog.ops.size(); ++k) {
      const Operation& op = prog.ops[k];
      const std::string name = op.row != nullptr && op.row->opname != nullptr ? op.row->opname : "";
      if ((name != "scanu" && name != "xscanu") || op.args.size() <= kNetworkIdInput) continue;
      Evaluator e(prog, note);
      NetworkDrawing d;
      d.opcode = name;
      d.instrument = instrument;
      d.pos = op.pos;
      if (const auto mass = e.value(op.args[3], k)) d.masses = static_cast<int>(valuesOf(patch, tables, *mass).size());
      springsOf(d, patch, tables, op.args[4], e.value(op.args[4], k));
      // Scanners are matched by id and by kind, scans with scanu and xscans with xscanu; an
      // unknown or negative id leaves the list empty.
      if (const auto id = e.value(op.args[kNetworkIdInput], k); id && *id >= 0)
        d.scanners = scannersOf(patch, tables, programs, name == "scanu" ? "scans" : "xscans", *id, instrument, note);
      out.push_back(std::move(d));
    }
  }
  return out;
}

}  // namespace plovex::render
