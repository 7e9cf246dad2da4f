// The eigenvalues of a network's update, by the cheapest method that fits:
// the DFT of a circulant network, the eigenvalues of A when every mass has
// the same damping (dense, or Lanczos at the ends of a symmetric spectrum),
// the dense update map of a small network, or Arnoldi on the sparse map.

#include "UpdateMap.h"

#include <Eigen/Dense>
#include <Spectra/GenEigsSolver.h>
#include <Spectra/SymEigsSolver.h>
#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>

namespace plovex::render::detail {
namespace {

// Dense problems up to these sizes fit the budget: a symmetric eigenvalue
// problem costs about 4/3·n³, a general one about 10·n³.
constexpr int kDenseSymmetricMasses = 768;
constexpr int kDenseGeneralMasses = 384;
constexpr int kDenseMapMasses = 192;

double cube(double n) { return n * n * n; }

bool uniformGamma(const UpdateMap& u) {
  const auto [lo, hi] = std::minmax_element(u.gamma.begin(), u.gamma.end());
  return *hi - *lo <= 1e-12 * std::max(1.0, std::fabs(*hi));
}

// A spectrum of A read as one of the update: the roots of every λ.
Spectrum fromLambda(std::vector<std::complex<double>> lambda, double gamma, bool real) {
  Spectrum s;
  double scale = 0;
  for (const auto& l : lambda) scale = std::max(scale, std::abs(l));
  for (auto& l : lambda) {
    // The free drift's λ = 0 is found as ±1e-16 or so: taken as the 0 it is.
    if (std::abs(l) <= 1e-11 * std::max(1.0, scale)) {
      l = 0;
      if (gamma == 0) s.drifts = true;
    }
    const auto [a, b] = rootsOf(l, gamma);
    s.z.push_back(a);
    s.z.push_back(b);
    s.radius = std::max({s.radius, std::abs(a), std::abs(b)});
  }
  s.lambda = std::move(lambda);
  s.realLambda = real;
  s.all = true;
  return s;
}

// Circulant: mass i + r pulls on mass i as mass r pulls on mass 0, and every
// mass has the same diagonal and damping.
std::optional<std::vector<std::complex<double>>> circulantLambda(const UpdateMap& u, double& work) {
  const int len = u.len;
  std::vector<double> row(static_cast<std::size_t>(len), 0.0);
  row[0] = u.diag[0];
  for (int k = u.start[0]; k < u.start[1]; ++k) row[static_cast<std::size_t>(u.col[static_cast<std::size_t>(k)])] = u.val[static_cast<std::size_t>(k)];
  for (int i = 1; i < len; ++i) {
    const auto si = static_cast<std::size_t>(i);
    if (u.diag[si] != u.diag[0] || u.start[si + 1] - u.start[si] != u.start[1] - u.start[0]) return std::nullopt;
    for (int k = u.start[si]; k < u.start[si + 1]; ++k) {
      const auto sk = static_cast<std::size_t>(k);
      if (row[static_cast<std::size_t>((u.col[sk] - i + len) % len)] != u.val[sk]) return std::nullopt;
    }
  }
  Eigen::FFT<double> fft;
  std::vector<std::complex<double>> lambda;
  fft.fwd(lambda, row);
  work += 10.0 * len * std::log2(std::max(2, len));
  return lambda;
}

Eigen::MatrixXd denseStiffness(const UpdateMap& u) {
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(u.len, u.len);
  for (int i = 0; i < u.len; ++i) {
    a(i, i) = u.diag[static_cast<std::size_t>(i)];
    for (int k = u.start[static_cast<std::size_t>(i)]; k < u.start[static_cast<std::size_t>(i) + 1]; ++k)
      a(i, u.col[static_cast<std::size_t>(k)]) += u.val[static_cast<std::size_t>(k)];
  }
  return a;
}

// S = M^½·A·M^-½, symmetric when the springs pull both ways alike, plus
// `extra` on its diagonal.
Eigen::MatrixXd denseSymmetric(const NetworkModel& n, const UpdateMap& u, const std::vector<double>& extra) {
  Eigen::MatrixXd s = denseStiffness(u);
  Eigen::VectorXd root(u.len);
  for (int i = 0; i < u.len; ++i) root(i) = std::sqrt(n.m[static_cast<std::size_t>(i)] * n.km);
  s = root.asDiagonal() * s * root.cwiseInverse().asDiagonal();
  s = 0.5 * (s + s.transpose());  // the last bits of rounding
  for (int i = 0; i < u.len; ++i) s(i, i) += extra[static_cast<std::size_t>(i)];
  return s;
}

// S·x for the Lanczos solver, with S's diagonal shifted: y = (shift·I + sign·(S + E))·x.
class SymmetricOp {
 public:
  using Scalar = double;
  SymmetricOp(const NetworkModel& n, const UpdateMap& u, std::vector<double> extra, double sign, double shift)
      : u_(u), extra_(std::move(extra)), sign_(sign), shift_(shift), root_(static_cast<std::size_t>(u.len)), scratch_(static_cast<std::size_t>(u.len)),
        out_(static_cast<std::size_t>(u.len)) {
    for (std::size_t i = 0; i < root_.size(); ++i) root_[i] = std::sqrt(n.m[i] * n.km);
  }
  Eigen::Index rows() const { return u_.len; }
  Eigen::Index cols() const { return u_.len; }
  void perform_op(const double* in, double* out) const {
    const std::size_t len = root_.size();
    for (std::size_t i = 0; i < len; ++i) scratch_[i] = in[i] / root_[i];
    applyStiffness(u_, scratch_, out_);
    for (std::size_t i = 0; i < len; ++i) out[i] = shift_ * in[i] + sign_ * (root_[i] * out_[i] + extra_[i] * in[i]);
  }

 private:
  const UpdateMap& u_;
  std::vector<double> extra_;
  double sign_, shift_;
  std::vector<double> root_;
  mutable std::vector<double> scratch_, out_;
};

// The update map itself for Arnoldi.
class MapOp {
 public:
  using Scalar = double;
  explicit MapOp(const UpdateMap& u) : u_(u), next_(static_cast<std::size_t>(u.len)) {}
  Eigen::Index rows() const { return 2 * u_.len; }
  Eigen::Index cols() const { return 2 * u_.len; }
  void perform_op(const double* in, double* out) const {
    const auto len = static_cast<std::size_t>(u_.len);
    step(u_, std::span(in, len), std::span(in + len, len), next_);
    std::copy(in, in + len, out + len);
    std::copy(next_.begin(), next_.end(), out);
  }

 private:
  const UpdateMap& u_;
  mutable std::vector<double> next_;
};

// Whether T·v = z·v holds for a pair that a Krylov solver calls converged:
// a solver can stop on a cluster it has not resolved.
template <typename Op>
bool holds(const Op& op, std::complex<double> z, const Eigen::VectorXcd& v) {
  const Eigen::Index n = v.size();
  const Eigen::VectorXd re = v.real(), im = v.imag();
  Eigen::VectorXd tre(n), tim(n);
  op.perform_op(re.data(), tre.data());
  op.perform_op(im.data(), tim.data());
  const Eigen::VectorXcd tv = tre.cast<std::complex<double>>() + std::complex<double>(0, 1) * tim.cast<std::complex<double>>();
  return (tv - z * v).norm() <= 1e-7 * std::max(1.0, std::abs(z)) * v.norm();
}

// The largest eigenvalue of sign·(S + E) by Lanczos, when it converges in the budget.
std::optional<double> extremeSymmetric(const NetworkModel& n, const UpdateMap& u, const std::vector<double>& extra, double sign, double& work) {
  const int ncv = std::min(u.len, 48);
  const double perIteration = ncv * (static_cast<double>(u.springs()) + 6.0 * u.len + ncv * u.len);
  const int maxit = static_cast<int>(std::min(300.0, (kWorkBudget - work) / perIteration / 2));
  if (maxit < 5 || u.len < 4) return std::nullopt;
  SymmetricOp op(n, u, extra, sign, 0);
  Spectra::SymEigsSolver<SymmetricOp> eigs(op, 2, ncv);
  eigs.init();
  eigs.compute(Spectra::SortRule::LargestAlge, maxit, 1e-9);
  work += perIteration * static_cast<double>(std::max<Eigen::Index>(eigs.num_iterations(), 1));
  if (eigs.info() != Spectra::CompInfo::Successful) return std::nullopt;
  const double top = eigs.eigenvalues()(0);
  if (!holds(op, top, eigs.eigenvectors().col(0).cast<std::complex<double>>())) return std::nullopt;
  return top;
}

std::vector<double> zeros(int len) { return std::vector<double>(static_cast<std::size_t>(len), 0.0); }

}  // namespace

std::optional<Spectrum> exactSpectrum(const NetworkModel& n, const UpdateMap& u, bool needAll, double& work) {
  const int len = u.len;
  const bool symmetric = symmetricSprings(n);
  if (uniformGamma(u)) {
    const double gamma = u.gamma[0];
    if (auto lambda = circulantLambda(u, work)) {
      if (symmetric)
        for (auto& l : *lambda) l = l.real();
      return fromLambda(std::move(*lambda), gamma, symmetric);
    }
    if (symmetric && len <= kDenseSymmetricMasses && work + 1.4 * cube(len) <= kWorkBudget) {
      work += 1.4 * cube(len);
      const Eigen::VectorXd e =
          Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(denseSymmetric(n, u, zeros(len)), Eigen::EigenvaluesOnly).eigenvalues();
      return fromLambda(std::vector<std::complex<double>>(e.data(), e.data() + e.size()), gamma, true);
    }
    if (len <= kDenseGeneralMasses && work + 10 * cube(len) <= kWorkBudget) {
      work += 10 * cube(len);
      const Eigen::VectorXcd e = Eigen::EigenSolver<Eigen::MatrixXd>(denseStiffness(u), false).eigenvalues();
      return fromLambda(std::vector<std::complex<double>>(e.data(), e.data() + e.size()), gamma, false);
    }
    if (symmetric && !needAll) {
      // Only the ends of the spectrum decide: λ_min and λ_max.
      const auto top = extremeSymmetric(n, u, zeros(len), 1, work);
      const auto bottom = top ? extremeSymmetric(n, u, zeros(len), -1, work) : std::nullopt;
      if (top && bottom) {
        Spectrum s = fromLambda({-*bottom, *top}, gamma, true);
        s.all = false;
        s.lambda.clear();
        return s;
      }
    }
  }
  if (len <= kDenseMapMasses && work + 80 * cube(len) <= kWorkBudget) {
    work += 80 * cube(len);
    const Eigen::MatrixXd a = denseStiffness(u);
    Eigen::MatrixXd t = Eigen::MatrixXd::Zero(2 * len, 2 * len);
    for (int i = 0; i < len; ++i) {
      const double g = u.gamma[static_cast<std::size_t>(i)];
      t(i, i) = 2 - g;
      t(i, len + i) = -(1 - g);
      t(len + i, i) = 1;
    }
    t.topLeftCorner(len, len) -= a;
    const Eigen::VectorXcd e = Eigen::EigenSolver<Eigen::MatrixXd>(t, false).eigenvalues();
    Spectrum s;
    s.z.assign(e.data(), e.data() + e.size());
    for (const auto& z : s.z) s.radius = std::max(s.radius, std::abs(z));
    s.all = true;
    return s;
  }
  if (needAll || len < 8) return std::nullopt;
  // Arnoldi for the largest |z|: it converges when those stand apart from
  // the crowd near the unit circle, as strong growth or damping makes them.
  const int ncv = std::min(2 * len, 24);
  const double perIteration = ncv * (static_cast<double>(u.springs()) + 8.0 * len + 2.0 * ncv * len);
  const int maxit = static_cast<int>(std::min(200.0, (kWorkBudget - work) / perIteration / 2));
  if (maxit < 5) return std::nullopt;
  MapOp op(u);
  Spectra::GenEigsSolver<MapOp> eigs(op, 3, ncv);
  eigs.init();
  eigs.compute(Spectra::SortRule::LargestMagn, maxit, 1e-10);
  work += perIteration * static_cast<double>(std::max<Eigen::Index>(eigs.num_iterations(), 1));
  if (eigs.info() != Spectra::CompInfo::Successful) return std::nullopt;
  Spectrum s;
  const Eigen::VectorXcd e = eigs.eigenvalues();
  const Eigen::MatrixXcd vectors = eigs.eigenvectors();
  for (Eigen::Index k = 0; k < e.size(); ++k)
    if (!holds(op, e(k), vectors.col(k))) return std::nullopt;
  s.z.assign(e.data(), e.data() + e.size());
  for (const auto& z : s.z) s.radius = std::max(s.radius, std::abs(z));
  return s;
}

std::optional<bool> energyBound(const NetworkModel& n, const UpdateMap& u, double& work) {
  if (!symmetricSprings(n)) return std::nullopt;
  const auto [glo, ghi] = std::minmax_element(u.gamma.begin(), u.gamma.end());
  if (*glo < 0 || *ghi >= 2) return false;
  const int len = u.len;
  std::vector<double> twoGamma(u.gamma);
  for (double& g : twoGamma) g *= 2;
  // Gershgorin first: no eigenvalue needed when the rows already hold.
  bool rowsLow = true, rowsHigh = true;
  for (int i = 0; i < len; ++i) {
    const auto si = static_cast<std::size_t>(i);
    double radius = 0;
    for (int k = u.start[si]; k < u.start[si + 1]; ++k) radius += std::fabs(u.val[static_cast<std::size_t>(k)]);
    rowsLow = rowsLow && u.diag[si] - radius >= 0;
    rowsHigh = rowsHigh && u.diag[si] + radius + twoGamma[si] < 4;
  }
  if (rowsLow && rowsHigh) return true;
  std::optional<double> low, high;
  if (len <= kDenseSymmetricMasses && work + 2.8 * cube(len) <= kWorkBudget) {
    work += 2.8 * cube(len);
    using Solver = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>;
    low = Solver(denseSymmetric(n, u, zeros(len)), Eigen::EigenvaluesOnly).eigenvalues()(0);
    high = Solver(denseSymmetric(n, u, twoGamma), Eigen::EigenvaluesOnly).eigenvalues()(len - 1);
  } else {
    if (!rowsLow) {
      const auto l = extremeSymmetric(n, u, zeros(len), -1, work);
      if (l) low = -*l;
    } else {
      low = 0;
    }
    if (!rowsHigh) high = extremeSymmetric(n, u, twoGamma, 1, work);
    else high = 0;
  }
  if (!low || !high) return std::nullopt;
  // λ = 0 is the free drift's, found as −1e-16 or so.
  double scale = 0;
  for (int i = 0; i < len; ++i) scale = std::max(scale, std::fabs(u.diag[static_cast<std::size_t>(i)]));
  return *low >= -1e-11 * std::max(1.0, scale) && *high < 4;
}

}  // namespace plovex::render::detail
