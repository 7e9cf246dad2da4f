#include "Modes.h"

#include <algorithm>
#include <cmath>

namespace plovex::render::detail {
namespace {

constexpr double kPi = 3.141592653589793;
// |z| within this of 1 is neither decay nor growth: the solver's rounding.
constexpr double kSteady = 1e-9;

// A mode from its root z: a ringing pair when z is complex.
ModeFrequency fromRoot(std::complex<double> z, double ups) {
  ModeFrequency m;
  m.radius = std::abs(z);
  const double angle = std::fabs(std::arg(z));
  m.overdamped = std::fabs(z.imag()) <= 1e-12 * std::max(1.0, m.radius) && z.real() >= 0;
  m.hz = m.overdamped ? 0.0 : angle / (2 * kPi) * ups;
  if (m.radius < 1 - kSteady && m.radius > 0) m.decaySeconds = std::log(1000.0) / -std::log(m.radius) / ups;
  if (m.radius == 0) m.decaySeconds = 1 / ups;  // gone after one update
  if (m.radius > 1 + kSteady) {
    m.grows = true;
    m.growthDbPerSecond = 20 * std::log10(m.radius) * ups;
  }
  return m;
}

}  // namespace

std::vector<ModeFrequency> modesOf(const Spectrum& s, double gamma, double ups) {
  std::vector<ModeFrequency> modes;
  if (s.realLambda && !s.lambda.empty()) {
    std::vector<double> lambda;
    for (const auto& l : s.lambda) lambda.push_back(l.real());
    std::sort(lambda.begin(), lambda.end());
    for (double l : lambda) {
      const auto [big, small] = rootsOf(l, gamma);
      // A ringing pair, or two real roots of which the one nearer 1 is the
      // mode that is heard longest.
      ModeFrequency m = fromRoot(std::abs(big) >= std::abs(small) ? big : small, ups);
      m.lambda = l;
      m.hasLambda = true;
      m.free = l == 0;
      m.drifts = l == 0 && gamma == 0;
      if (m.drifts) m.grows = false, m.growthDbPerSecond = 0;
      modes.push_back(m);
    }
    return modes;
  }
  for (const auto& z : s.z) {
    if (z.imag() < -1e-12 * std::max(1.0, std::abs(z))) continue;  // the other of a conjugate pair
    ModeFrequency m = fromRoot(z, ups);
    m.free = std::abs(z - 1.0) <= 1e-7;
    m.drifts = m.free && s.drifts;
    if (m.free) m.grows = false, m.growthDbPerSecond = 0, m.decaySeconds = 0;
    modes.push_back(m);
  }
  std::sort(modes.begin(), modes.end(), [](const ModeFrequency& a, const ModeFrequency& b) {
    if (a.overdamped != b.overdamped) return a.overdamped;  // the creeping modes first
    if (a.hz != b.hz) return a.hz < b.hz;
    return a.radius > b.radius;
  });
  return modes;
}

}  // namespace plovex::render::detail
