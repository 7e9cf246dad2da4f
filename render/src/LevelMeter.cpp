#include "LevelMeter.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace plovex::render {
namespace {

// The pass works on the bits of each sample: the bits of |x| order like the
// values, and NaN and the infinities lie above every finite value.  So the
// loop has no branches; it runs over every sample of a render.
constexpr std::uint64_t kSign = 0x8000000000000000u;
constexpr std::uint64_t kOne = 0x3ff0000000000000u;       // 1.0
constexpr std::uint64_t kInfinity = 0x7ff0000000000000u;  // above it: NaN

template <bool kClip>
void measure(std::span<double> samples, LevelStats& stats) {
  std::uint64_t peak = std::bit_cast<std::uint64_t>(stats.peak);
  std::int64_t nonFinite = 0;
  std::int64_t beyond = 0;  // beyond full scale, not finite included
  for (double& x : samples) {
    const auto raw = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t a = raw & ~kSign;
    const bool finite = a < kInfinity;
    nonFinite += !finite;
    beyond += a > kOne;
    peak = std::max(peak, finite ? a : 0);
    if constexpr (kClip) {
      // Masks rather than selects, which the compiler would turn into jumps:
      // beyond full scale ±1, NaN 0.
      const std::uint64_t over = 0 - static_cast<std::uint64_t>(a > kOne);
      const std::uint64_t keep = 0 - static_cast<std::uint64_t>(a <= kInfinity);
      x = std::bit_cast<double>(((raw & ~over) | (((raw & kSign) | kOne) & over)) & keep);
    }
  }
  stats.peak = std::bit_cast<double>(peak);
  stats.nonFinite += nonFinite;
  (kClip ? stats.clipped : stats.over) += beyond - nonFinite;
}

}  // namespace

void measureLevels(std::span<double> samples, bool clip, LevelStats& stats) {
  if (clip)
    measure<true>(samples, stats);
  else
    measure<false>(samples, stats);
}

}  // namespace plovex::render
