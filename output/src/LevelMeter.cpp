#include <plovex/output/LevelMeter.h>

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
constexpr std::uint64_t kNone = UINT64_MAX;               // no index yet

template <LevelConversion kConversion>
LevelFirsts measure(std::span<double> samples, LevelStats& stats) {
  constexpr bool kClip = kConversion == LevelConversion::Clip;
  std::uint64_t peak = std::bit_cast<std::uint64_t>(stats.peak);
  std::int64_t nonFinite = 0;
  std::int64_t beyond = 0;  // beyond full scale, not finite included
  std::uint64_t firstNonFinite = kNone, firstOver = kNone;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double& x = samples[i];
    // The file holds the float nearest the value; libsndfile would round it
    // the same way, so rounding here changes nothing that is written.
    if constexpr (kConversion == LevelConversion::Float) x = static_cast<double>(static_cast<float>(x));
    const auto raw = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t a = raw & ~kSign;
    const bool finite = a < kInfinity;
    const bool over = finite & (a > kOne);
    nonFinite += !finite;
    beyond += a > kOne;
    peak = std::max(peak, finite ? a : 0);
    firstNonFinite = std::min(firstNonFinite, finite ? kNone : i);
    firstOver = std::min(firstOver, over ? i : kNone);
    if constexpr (kClip) {
      // Masks rather than selects, which the compiler would turn into jumps:
      // beyond full scale ±1, NaN 0.
      const std::uint64_t mask = 0 - static_cast<std::uint64_t>(a > kOne);
      const std::uint64_t keep = 0 - static_cast<std::uint64_t>(a <= kInfinity);
      x = std::bit_cast<double>(((raw & ~mask) | (((raw & kSign) | kOne) & mask)) & keep);
    }
  }
  stats.peak = std::bit_cast<double>(peak);
  stats.nonFinite += nonFinite;
  (kClip ? stats.clipped : stats.over) += beyond - nonFinite;
  const auto index = [](std::uint64_t i) { return i == kNone ? std::int64_t{-1} : static_cast<std::int64_t>(i); };
  return {index(firstNonFinite), index(firstOver)};
}

}  // namespace

LevelFirsts measureLevels(std::span<double> samples, LevelConversion conversion, LevelStats& stats) {
  switch (conversion) {
    case LevelConversion::Float: return measure<LevelConversion::Float>(samples, stats);
    case LevelConversion::Clip: return measure<LevelConversion::Clip>(samples, stats);
    default: return measure<LevelConversion::Keep>(samples, stats);
  }
}

}  // namespace plovex::render
