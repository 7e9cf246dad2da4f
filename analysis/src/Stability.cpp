#include <plovex/analysis/Stability.h>

#include <Eigen/Dense>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace plovex::render {
namespace {

constexpr double kPi = 3.141592653589793;
// A mode whose size grows by less than this per update is taken as steady:
// the free drift of a network without centring has a double root at 1,
// which eigen-solvers find split by about the square root of the precision.
constexpr double kGrowthTolerance = 1e-6;

bool symmetricSprings(const NetworkModel& n) {
  for (int i = 0; i < n.len; ++i)
    for (const auto& [j, f] : n.springs[static_cast<std::size_t>(i)]) {
      const auto& back = n.springs[static_cast<std::size_t>(j)];
      const auto it = std::lower_bound(back.begin(), back.end(), std::pair{i, -std::numeric_limits<double>::infinity()});
      if (it == back.end() || it->first != i || it->second != f) return false;
    }
  return true;
}

// K: springs and centring, scaled; the force on the masses is −K·x.
Eigen::MatrixXd stiffness(const NetworkModel& n, double kf) {
  Eigen::MatrixXd k = Eigen::MatrixXd::Zero(n.len, n.len);
  for (int i = 0; i < n.len; ++i) {
    double sum = 0;
    for (const auto& [j, f] : n.springs[static_cast<std::size_t>(i)]) {
      k(i, j) = -f * kf;
      sum += f * kf;
    }
    k(i, i) = sum + n.c[static_cast<std::size_t>(i)] * n.kc;
  }
  return k;
}

double massOf(const NetworkModel& n, int i) { return n.m[static_cast<std::size_t>(i)] * n.km; }
double gammaOf(const NetworkModel& n, int i) { return -n.d[static_cast<std::size_t>(i)] * n.kd / massOf(n, i); }

// Eigenvalues of M^-1/2 K M^-1/2 (every m·k_m > 0), lowest first.
Eigen::VectorXd symmetricEigenvalues(const NetworkModel& n, double kf) {
  Eigen::VectorXd s(n.len);
  for (int i = 0; i < n.len; ++i) s(i) = 1.0 / std::sqrt(massOf(n, i));
  const Eigen::MatrixXd a = s.asDiagonal() * stiffness(n, kf) * s.asDiagonal();
  return Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(a, Eigen::EigenvaluesOnly).eigenvalues();
}

// The largest |z| over all modes: eigenvalues of the update as a map of
// (x, x″) to (x', x).
double companionGrowth(const NetworkModel& n) {
  const int len = n.len;
  Eigen::MatrixXd a = stiffness(n, n.kf);
  Eigen::VectorXd g(len);
  for (int i = 0; i < len; ++i) {
    a.row(i) /= massOf(n, i);
    g(i) = gammaOf(n, i);
  }
  Eigen::MatrixXd t = Eigen::MatrixXd::Zero(2 * len, 2 * len);
  const Eigen::MatrixXd id = Eigen::MatrixXd::Identity(len, len);
  t.topLeftCorner(len, len) = 2 * id - a - Eigen::MatrixXd(g.asDiagonal());
  t.topRightCorner(len, len) = -(id - Eigen::MatrixXd(g.asDiagonal()));
  t.bottomLeftCorner(len, len) = id;
  return Eigen::EigenSolver<Eigen::MatrixXd>(t, false).eigenvalues().cwiseAbs().maxCoeff();
}

struct Damping {
  double low = 0, high = 0;
  bool uniform = true;
};

Damping dampingOf(const NetworkModel& n) {
  Damping d;
  for (int i = 0; i < n.len; ++i) {
    const double g = gammaOf(n, i);
    if (i == 0) d.low = d.high = g;
    d.low = std::min(d.low, g);
    d.high = std::max(d.high, g);
  }
  d.uniform = d.high - d.low <= 1e-12 * std::max(1.0, std::fabs(d.high));
  return d;
}

// Stable by the eigenvalues λ (lowest first) of the springs and centring and
// the damping's range: exact for even damping, on the safe side otherwise.
bool stableByEigenvalues(const Eigen::VectorXd& lambda, const Damping& g) {
  const double top = lambda(lambda.size() - 1);
  return lambda(0) >= -1e-9 * std::max(1.0, std::fabs(top)) && top + 2 * g.high < 4 && g.low >= 0 && g.high < 2;
}

ModeFrequency modeOf(double lambda, double gamma, double ups) {
  ModeFrequency m;
  m.lambda = lambda;
  // z² − (2 − λ − γ)·z + (1 − γ) = 0
  const double b = 2 - lambda - gamma, c = 1 - gamma, disc = b * b - 4 * c;
  if (disc >= 0) {  // no oscillation: the mode creeps, or flips sign every update
    m.grows = std::max(std::fabs(b + std::sqrt(disc)), std::fabs(b - std::sqrt(disc))) / 2 > 1 + kGrowthTolerance;
    return m;
  }
  const double r = std::sqrt(c);
  m.grows = r > 1 + kGrowthTolerance;
  m.hz = std::acos(std::clamp(b / (2 * r), -1.0, 1.0)) / (2 * kPi) * ups;
  if (r < 1 && ups > 0) m.decaySeconds = std::log(1000.0) / -std::log(r) / ups;
  return m;
}

std::string number(double v) { return fmt::format("{:.3g}", v); }

}  // namespace

std::vector<MassBound> massBounds(const NetworkModel& n) {
  std::vector<MassBound> out;
  out.reserve(static_cast<std::size_t>(n.len));
  for (int i = 0; i < n.len; ++i) {
    double up = 0, down = 0;
    for (const auto& [j, f] : n.springs[static_cast<std::size_t>(i)]) (f * n.kf > 0 ? up : down) += f * n.kf;
    const double mk = massOf(n, i), ck = n.c[static_cast<std::size_t>(i)] * n.kc, dk = n.d[static_cast<std::size_t>(i)] * n.kd;
    out.push_back({i, (2 * up + ck - 2 * dk) / mk, -dk / mk, (2 * down + ck) / mk});
  }
  return out;
}

double updatesPerSecond(const NetworkModel& n) {
  if (std::isnan(n.rate)) return n.isExtended ? n.sampleRate : 0.0;  // xscanu then updates on every sample, scanu never
  return n.sampleRate / std::max(1.0, std::ceil(n.rate));
}

double roundDownForAdvice(double v) {
  if (!(v > 0) || !std::isfinite(v)) return v;
  const double scale = std::pow(10.0, std::floor(std::log10(v)) - 1);
  const double r = std::floor(v / scale * (1 + 1e-12)) * scale;
  return r > v ? std::nextafter(v, 0.0) : r;
}

StabilityVerdict checkStability(const NetworkModel& n) {
  StabilityVerdict v;
  if (n.len < 1 || updatesPerSecond(n) == 0) return v;  // a network that never updates never moves
  const auto finite = [](const std::vector<double>& t) { return std::all_of(t.begin(), t.end(), [](double x) { return std::isfinite(x); }); };
  bool springsFinite = true;
  for (const auto& row : n.springs)
    for (const auto& s : row) springsFinite = springsFinite && std::isfinite(s.second);
  if (!std::isfinite(n.km) || !std::isfinite(n.kf) || !std::isfinite(n.kc) || !std::isfinite(n.kd) || !finite(n.m) || !finite(n.c) ||
      !finite(n.d) || !springsFinite) {
    v.stable = false;
    v.symmetric = false;
    v.problems.push_back("a scale or a table value of it is not a finite number, so its motion cannot stay finite");
    return v;
  }
  for (int i = 0; i < n.len; ++i)
    if (!(massOf(n, i) > 0)) {
      v.stable = false;
      v.symmetric = false;
      v.problems.push_back(fmt::format("mass {} has m·k_m = {}: the update divides the force by it, so it must be above 0", i,
                                       number(massOf(n, i))));
      return v;
    }
  const auto bounds = massBounds(n);
  const Damping g = dampingOf(n);
  if (g.low < 0) {
    const auto it = std::min_element(bounds.begin(), bounds.end(), [](const MassBound& a, const MassBound& b) { return a.gamma < b.gamma; });
    v.stable = false;
    v.problems.push_back(fmt::format(
        "the damping times k_d is positive at mass {} (d·k_d = {}): the update adds the damping term, so a positive value "
        "feeds energy in and the motion grows without bound; give d·k_d a negative value",
        it->mass, number(n.d[static_cast<std::size_t>(it->mass)] * n.kd)));
  }
  if (g.high >= 2) {
    v.stable = false;
    v.problems.push_back(fmt::format("the damping −d·k_d/(m·k_m) reaches {} (at most 2 keeps the update from overshooting)", number(g.high)));
  }
  if (g.low < 0 && g.high < 2) {
    // The springs are checked as if no mass were fed energy: the damping
    // has had its own word.
    NetworkModel held = n;
    for (int i = 0; i < n.len; ++i)
      if (gammaOf(n, i) < 0) held.d[static_cast<std::size_t>(i)] = 0;
    StabilityVerdict rest = checkStability(held);
    rest.stable = false;
    rest.exact = true;
    rest.problems.insert(rest.problems.begin(), v.problems.begin(), v.problems.end());
    return rest;
  }
  v.symmetric = symmetricSprings(n);
  const auto worst = std::max_element(bounds.begin(), bounds.end(), [](const MassBound& a, const MassBound& b) { return a.value < b.value; });
  const bool boundOk = worst->value < 4 &&
                       std::all_of(bounds.begin(), bounds.end(), [](const MassBound& b) { return b.low >= 0; });
  const double ups = updatesPerSecond(n);

  // The exact answer where it can be found, the eigenvalues with the
  // damping's range next, the bound last.
  std::optional<bool> exact, byEigenvalues;
  Eigen::VectorXd lambda;
  if (v.symmetric && n.len <= kExactSymmetricMasses) {
    lambda = symmetricEigenvalues(n, n.kf);
    v.largestLambda = lambda(n.len - 1);
    (g.uniform ? exact : byEigenvalues) = stableByEigenvalues(lambda, g);
    for (int k = 0; k < n.len; ++k) v.modes.push_back(modeOf(lambda(k), g.uniform ? g.low : 0.0, ups));
  }
  if (!exact && n.len <= kExactCompanionMasses) {
    v.growth = companionGrowth(n);
    exact = v.growth <= 1 + kGrowthTolerance;
  }
  v.exact = exact.has_value();
  const bool undampedAsymmetric = !v.symmetric && !exact && g.high == 0;
  const bool springsOk = exact.value_or(byEigenvalues.value_or(boundOk)) && !undampedAsymmetric;
  v.stable = v.stable && springsOk;
  if (springsOk) return v;

  std::string what;
  if (undampedAsymmetric) {
    what = "its springs do not pull both ways alike, so it has complex modes, which grow slowly without damping (it is too "
           "large for the exact check: give it some damping)";
  } else if (!v.symmetric && exact) {
    what = fmt::format("its springs do not pull both ways alike, so some of its modes are complex: without enough damping they "
                       "grow, here by a factor of {} per update ({} per second)",
                       number(v.growth), number(std::pow(v.growth, ups)));
  } else if (lambda.size() > 0 && lambda(0) < -1e-9 * std::max(1.0, std::fabs(v.largestLambda))) {
    what = fmt::format("its slowest mode has λ = {}, below 0 (springs or centring that push): it grows without bound", number(lambda(0)));
  } else if (lambda.size() > 0) {
    what = fmt::format("its fastest mode has λ = {}, and λ + 2·damping = {} is not below 4", number(v.largestLambda),
                       number(v.largestLambda + 2 * g.high));
  } else if (!v.symmetric) {
    what = fmt::format("its springs do not pull both ways alike and with more than {} masses it is too large for the exact "
                       "check, and the bound is not met",
                       kExactCompanionMasses);
  } else {
    what = fmt::format("it has more than {} masses, too many for the exact check, and the bound is not met", kExactSymmetricMasses);
  }
  if (worst->value >= 4)
    what += fmt::format("; by the bound (2·Σf·k_f + c·k_c − 2·d·k_d)/(m·k_m) < 4, mass {} reaches {}, {:.0f}% over", worst->mass,
                        number(worst->value), (worst->value / 4 - 1) * 100);
  v.problems.push_back(std::move(what));

  // How far k_f may go with everything else kept.
  if (!(n.kf > 0) || g.low < 0 || g.high >= 2) return v;
  if (lambda.size() > 0) {
    if (!stableByEigenvalues(symmetricEigenvalues(n, 0), g)) return v;
    double lo = 0, hi = n.kf;
    for (int k = 0; k < 40 && hi - lo > 1e-7 * hi; ++k) {
      const double mid = 0.5 * (lo + hi);
      (stableByEigenvalues(symmetricEigenvalues(n, mid), g) ? lo : hi) = mid;
    }
    v.kfLimit = lo;
  } else if (v.symmetric) {
    double limit = std::numeric_limits<double>::infinity();
    for (int i = 0; i < n.len; ++i) {
      double up = 0;
      for (const auto& [j, f] : n.springs[static_cast<std::size_t>(i)]) up += std::max(f, 0.0);
      const double room = 4 * massOf(n, i) - n.c[static_cast<std::size_t>(i)] * n.kc + 2 * n.d[static_cast<std::size_t>(i)] * n.kd;
      if (room <= 0) return v;
      if (up > 0) limit = std::min(limit, room / (2 * up));
    }
    if (std::isfinite(limit)) v.kfLimit = limit;
  }
  return v;
}

}  // namespace plovex::render
