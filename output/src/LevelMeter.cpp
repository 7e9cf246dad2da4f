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

// The float patterns: |x| below kFloatInfinity is finite, above kFloatOne
// beyond full scale.  They stay below 2^31, so signed comparisons order them.
constexpr std::int32_t kFloatOne = 0x3f800000;
constexpr std::int32_t kFloatInfinity = 0x7f800000;
constexpr std::size_t kRun = 256;

struct FloatRun {
  std::int32_t nonFinite = 0, beyond = 0, peak = 0;
};

// One run's floats and counts, with no branch: the compiler turns it into
// vectors as wide as the function it is built into allows.
[[gnu::always_inline]] inline FloatRun floatRun(const double* in, float* out, std::size_t n) {
  FloatRun r;
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(in[i]);
    out[i] = f;
    const std::int32_t a = std::bit_cast<std::int32_t>(f) & 0x7fffffff;
    const std::int32_t finite = a < kFloatInfinity;
    r.nonFinite += 1 - finite;
    r.beyond += a > kFloatOne;
    r.peak = std::max(r.peak, a & -finite);
  }
  return r;
}

FloatRun floatRunPlain(const double* in, float* out, std::size_t n) { return floatRun(in, out, n); }

// The same, eight samples a step where the processor has AVX2 (the same
// conversion and integer steps: the same bits).
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) FloatRun floatRunAvx2(const double* in, float* out, std::size_t n) {
  return floatRun(in, out, n);
}
using FloatRunFn = FloatRun (*)(const double*, float*, std::size_t);
const FloatRunFn kFloatRunWidest = __builtin_cpu_supports("avx2") ? floatRunAvx2 : floatRunPlain;
#else
constexpr auto kFloatRunWidest = floatRunPlain;
#endif

}  // namespace

LevelFirsts measureFloats(std::span<const double> samples, float* floats, LevelStats& stats, FloatPath path) {
  const auto run = path == FloatPath::Plain ? floatRunPlain : kFloatRunWidest;
  std::int32_t peak = 0;
  std::int64_t nonFinite = 0, beyond = 0;
  LevelFirsts firsts;
  for (std::size_t r0 = 0; r0 < samples.size(); r0 += kRun) {
    const std::size_t n = std::min(kRun, samples.size() - r0);
    const double* in = samples.data() + r0;
    float* out = floats + r0;
    const auto [runNonFinite, runBeyond, runPeak] = run(in, out, n);
    nonFinite += runNonFinite;
    beyond += runBeyond;
    peak = std::max(peak, runPeak);
    // Only a run that holds such a sample is looked through for the first.
    if (firsts.nonFinite < 0 && runNonFinite > 0) {
      for (std::size_t i = 0; i < n && firsts.nonFinite < 0; ++i)
        if (!((std::bit_cast<std::int32_t>(out[i]) & 0x7fffffff) < kFloatInfinity))
          firsts.nonFinite = static_cast<std::int64_t>(r0 + i);
    }
    if (firsts.over < 0 && runBeyond > runNonFinite) {
      for (std::size_t i = 0; i < n && firsts.over < 0; ++i) {
        const std::int32_t a = std::bit_cast<std::int32_t>(out[i]) & 0x7fffffff;
        if (a > kFloatOne && a < kFloatInfinity) firsts.over = static_cast<std::int64_t>(r0 + i);
      }
    }
  }
  stats.peak = std::max(stats.peak, static_cast<double>(std::bit_cast<float>(peak)));
  stats.nonFinite += nonFinite;
  stats.over += beyond - nonFinite;
  return firsts;
}

LevelFirsts measureLevels(std::span<double> samples, LevelConversion conversion, LevelStats& stats) {
  switch (conversion) {
    case LevelConversion::Float: return measure<LevelConversion::Float>(samples, stats);
    case LevelConversion::Clip: return measure<LevelConversion::Clip>(samples, stats);
    default: return measure<LevelConversion::Keep>(samples, stats);
  }
}

}  // namespace plovex::render
