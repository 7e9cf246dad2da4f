/*
 * Turns a network model into a sparse linear update and runs it. updateMapOf folds the scales and
 * masses into coefficients, applyStiffness multiplies positions by them, and step combines the
 * result with damping and the previous positions. rootsOf solves the same recurrence for a single
 * mode, while bruteForceRun looks for growth by iterating it within the remaining work budget.
 * Masses must be nonzero, since the coefficients are divided by them.
 */
#include "UpdateMap.h"

#include <plovex/patch/TableGenerators.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace plovex::render::detail {

bool symmetricSprings(const NetworkModel& n) {
  for (int i = 0; i < n.len; ++i)
    for (const auto& [j, f] : n.springs[static_cast<std::size_t>(i)]) {
      const auto& back = n.springs[static_cast<std::size_t>(j)];
      // Needs each row sorted by mass index; minus infinity makes the search land on the first
      // spring back to i, whatever its strength.
      const auto it = std::lower_bound(back.begin(), back.end(), std::pair{i, -std::numeric_limits<double>::infinity()});
      // The strengths must match exactly, without a tolerance.
      if (it == back.end() || it->first != i || it->second != f) return false;
    }
  return true;
}

// Row i of the springs lies in col and val from start[i] up to start[i + 1].
UpdateMap updateMapOf(const NetworkModel& n) {
  UpdateMap u;
  u.len = n.len;
  const auto len = static_cast<std::size_t>(n.len);
  u.start.reserve(len + 1);
  u.diag.resize(len);
  u.gamma.resize(len);
  std::size_t total = 0;
  for (const auto& row : n.springs) total += row.size();
  u.col.reserve(total);
  u.val.reserve(total);
  for (std::size_t i = 0; i < len; ++i) {
    u.start.push_back(static_cast<int>(u.col.size()));
    const double mass = n.m[i] * n.km;
    double sum = 0;
    for (const auto& [j, f] : n.springs[i]) {
      u.col.push_back(j);
      u.val.push_back(-f * n.kf / mass);
      sum += f * n.kf;
    }
    // The diagonal balances the springs' negative entries: one spring with f·k_f = 0.1 on a mass
    // of 1 gives 0.1 here and −0.1 in val, so moving both ends alike causes no pull.
    u.diag[i] = (sum + n.c[i] * n.kc) / mass;
    // The sign is turned, so a negative d·k_d, which damps, gives a positive gamma.
    u.gamma[i] = -n.d[i] * n.kd / mass;
  }
  // The closing entry lets the last row find its end like the others.
  u.start.push_back(static_cast<int>(u.col.size()));
  return u;
}

// `y` must not overlap `x`, because later rows still read the old positions.
void applyStiffness(const UpdateMap& u, std::span<const double> x, std::span<double> y) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(u.len); ++i) {
    double a = u.diag[i] * x[i];
    for (auto k = static_cast<std::size_t>(u.start[i]); k < static_cast<std::size_t>(u.start[i + 1]); ++k)
      a += u.val[k] * x[static_cast<std::size_t>(u.col[k])];
    y[i] = a;
  }
}

// `next` holds the stiffness term first, so it must be separate from both `x` and `xPrev`.
void step(const UpdateMap& u, std::span<const double> x, std::span<const double> xPrev, std::span<double> next) {
  applyStiffness(u, x, next);
  for (std::size_t i = 0; i < static_cast<std::size_t>(u.len); ++i)
    next[i] = (2 - u.gamma[i]) * x[i] - next[i] - (1 - u.gamma[i]) * xPrev[i];
}

// Solves z² − (2 − λ − γ)z + (1 − γ) = 0. With λ = 4 and γ = 0 both roots are −1, the edge of
// stability.
std::pair<std::complex<double>, std::complex<double>> rootsOf(std::complex<double> lambda, double gamma) {
  const std::complex<double> b = 2.0 - lambda - gamma;
  const double c = 1 - gamma;
  const std::complex<double> s = std::sqrt(b * b - 4.0 * c);
  // The larger root first, the other from the product c, so that neither
  // loses its digits to cancellation.
  const std::complex<double> big = std::abs(b + s) >= std::abs(b - s) ? (b + s) / 2.0 : (b - s) / 2.0;
  const std::complex<double> small = std::abs(big) > 0 ? c / big : std::complex<double>(0);
  return {big, small};
}

RunResult bruteForceRun(const UpdateMap& u, long long updates, double& work) {
  RunResult r;
  const auto len = static_cast<std::size_t>(u.len);
  const double perUpdate = static_cast<double>(u.springs()) + 8.0 * static_cast<double>(len);
  // Halved because two starts are run.
  const long long affordable = static_cast<long long>(std::max(0.0, (kWorkBudget - work) / (2 * perUpdate)));
  r.ran = std::max<long long>(std::min(updates, affordable), 0);
  // A run too short to judge returns ran = 0, which the caller takes as not checked; below 4
  // updates a quarter would be empty.
  if (r.ran < std::min(updates, kLeastPracticalUpdates) || r.ran < 4) {
    r.ran = 0;
    return r;
  }
  std::vector<double> x(len), xp(len), next(len), ax(len);
  for (int start = 0; start < 2; ++start) {
    SeededRandom random(0x5eed + static_cast<std::uint64_t>(start));
    for (std::size_t i = 0; i < len; ++i) {
      x[i] = random.uniform() - 0.5;
      xp[i] = x[i] - 0.1 * (random.uniform() - 0.5);
    }
    // The size of the motion: its velocity and the springs' pull, neither
    // of which a free drift of the whole network changes.
    double early = 0, late = 0, first = 0;
    bool blewUp = false;
    // Of 100 updates, 0 to 24 give the early peak and 75 to 99 the late one.
    const long long lateFrom = r.ran - r.ran / 4;
    for (long long n = 0; n < r.ran; ++n) {
      applyStiffness(u, x, ax);
      double v2 = 0, a2 = 0;
      for (std::size_t i = 0; i < len; ++i) {
        // The same formula as step, written out because `ax` is also needed for the size.
        next[i] = (2 - u.gamma[i]) * x[i] - ax[i] - (1 - u.gamma[i]) * xp[i];
        v2 += (x[i] - xp[i]) * (x[i] - xp[i]);
        a2 += ax[i] * ax[i];
      }
      const double size = std::sqrt(v2) + std::sqrt(a2);
      if (n == 0) first = size;
      // Grown a millionfold, or past what a double holds: no need to go on.
      if (!std::isfinite(size) || (first > 0 && size > 1e6 * first)) {
        blewUp = true;
        break;
      }
      if (n < std::max<long long>(1, r.ran / 4)) early = std::max(early, size);
      if (n >= lateFrom) late = std::max(late, size);
      // Two swaps rotate the buffers without copying; the oldest positions end up in `next`, to be
      // overwritten.
      std::swap(xp, x);
      std::swap(x, next);
    }
    const double growth = blewUp ? HUGE_VAL : early > 0 ? late / early : 1;
    r.growth = std::max(r.growth, growth);
    // Either start is enough to count as growing; a ratio of 2 is about 6 dB.
    r.grows = r.grows || growth > 2;
  }
  // Charges both planned runs in full, even if one stopped early.
  work += 2 * perUpdate * static_cast<double>(r.ran);
  return r;
}

}  // namespace plovex::render::detail
