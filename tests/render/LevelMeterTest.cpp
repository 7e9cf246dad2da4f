// The level statistics of the audio writer and the clipping of PCM files.

#include <plovex/output/LevelMeter.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace plovex::render {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// One sample at a time, on top of a peak already seen: what it adds, and
// what a PCM file gets in its place.
struct LevelCase {
  double sample;
  double peak;         // after it, from 0.5
  bool beyond;         // clipped (PCM) or over full scale (floating)
  bool nonFinite;
  double clippedTo;
};

TEST(LevelMeter, EachKindOfSampleCountsAndClipsAsThePcmFilesNeed) {
  const double subnormal = std::numeric_limits<double>::denorm_min();
  for (const LevelCase& c : std::vector<LevelCase>{
           {0.25, 0.5, false, false, 0.25},
           {-0.75, 0.75, false, false, -0.75},
           {1.0, 1.0, false, false, 1.0},
           {-1.0, 1.0, false, false, -1.0},
           {std::nextafter(1.0, 2.0), std::nextafter(1.0, 2.0), true, false, 1.0},
           {-3.5, 3.5, true, false, -1.0},
           {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), true, false, 1.0},
           {-0.0, 0.5, false, false, -0.0},
           {subnormal, 0.5, false, false, subnormal},
           {kInf, 0.5, false, true, 1.0},
           {-kInf, 0.5, false, true, -1.0},
           {kNaN, 0.5, false, true, 0.0},
           {-kNaN, 0.5, false, true, 0.0},
       }) {
    for (const bool clip : {false, true}) {
      LevelStats stats;
      stats.peak = 0.5;
      std::vector<double> block{c.sample};
      measureLevels(block, clip, stats);
      EXPECT_EQ(stats.peak, c.peak) << c.sample;
      EXPECT_EQ(clip ? stats.clipped : stats.over, c.beyond ? 1 : 0) << c.sample;
      EXPECT_EQ(clip ? stats.over : stats.clipped, 0) << c.sample;
      EXPECT_EQ(stats.nonFinite, c.nonFinite ? 1 : 0) << c.sample;
      EXPECT_EQ(stats.frames, 0);
      // Floating files keep every value as it is, to the bit.
      EXPECT_EQ(bits(block[0]), bits(clip ? c.clippedTo : c.sample)) << c.sample << (clip ? " clipped" : " kept");
    }
  }
}

TEST(LevelMeter, ABlockAddsToWhatEarlierBlocksCounted) {
  LevelStats stats;
  std::vector<double> first{0.5, 2.0, kNaN, -0.25};
  std::vector<double> second{-1.5, 1.25, kInf, 0.0, 0.75};
  measureLevels(first, true, stats);
  measureLevels(second, true, stats);
  EXPECT_EQ(stats.peak, 2.0);
  EXPECT_EQ(stats.clipped, 3);
  EXPECT_EQ(stats.nonFinite, 2);
  EXPECT_EQ(second, (std::vector<double>{-1.0, 1.0, 1.0, 0.0, 0.75}));
}

// A float file holds the float nearest each value: beyond the float range it
// is infinite, and counts as not finite; the value left in the block is what
// the file gets.
TEST(LevelMeter, FloatFilesAreMeasuredAsTheyHoldTheSamples) {
  const double floatMax = std::numeric_limits<float>::max();
  std::vector<double> block{0.1, 1e300, -floatMax, 2.0, -1e40, kNaN};
  LevelStats stats;
  const LevelFirsts firsts = measureLevels(block, LevelConversion::Float, stats);
  EXPECT_EQ(block[0], static_cast<double>(0.1f));
  EXPECT_EQ(block[1], kInf);
  EXPECT_EQ(block[2], -floatMax);
  EXPECT_EQ(block[4], -kInf);
  EXPECT_EQ(stats.nonFinite, 3);
  EXPECT_EQ(stats.over, 2);  // -floatMax and 2
  EXPECT_EQ(stats.peak, floatMax);
  EXPECT_EQ(firsts.nonFinite, 1);
  EXPECT_EQ(firsts.over, 2);
}

// The first sample of each kind in the block, whatever the conversion; none
// when there is none.
TEST(LevelMeter, TheFirstSampleOfEachKindIsFound) {
  for (const auto conversion : {LevelConversion::Keep, LevelConversion::Float, LevelConversion::Clip}) {
    std::vector<double> clean{0.0, 0.5, -1.0};
    LevelStats stats;
    const LevelFirsts none = measureLevels(clean, conversion, stats);
    EXPECT_EQ(none.nonFinite, -1);
    EXPECT_EQ(none.over, -1);
    std::vector<double> block{0.0, 0.5, -1.5, kNaN, 3.0, kInf};
    const LevelFirsts found = measureLevels(block, conversion, stats);
    EXPECT_EQ(found.nonFinite, 3);
    EXPECT_EQ(found.over, 2);
  }
}

// The pass that writes the floats out gives what converting in place and
// measuring gives: the same floats, statistics and firsts, on blocks of
// every kind of value with the specials anywhere, runs long and short, in
// the processor's widest vectors and in the plain ones.
TEST(LevelMeter, WritingTheFloatsOutMeasuresAsConvertingInPlace) {
  const double floatMax = std::numeric_limits<float>::max();
  const double odd[] = {kNaN, -kNaN, kInf, -kInf, -0.0, 0.0, std::numeric_limits<double>::denorm_min(), 1e-40,
                        1.0, -1.0, std::nextafter(1.0, 2.0), 2.0, floatMax, -floatMax, 1e39, -1e300,
                        static_cast<double>(std::nextafter(1.0f, 2.0f)), 0.9999999999};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> level(-0.9, 0.9);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256},
                                 std::size_t{257}, std::size_t{1000}, std::size_t{16384}}) {
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<double> block(size);
      for (double& x : block) x = level(rng);
      // None, one, or several odd values at drawn places.
      const int odds = size == 0 ? 0 : trial % 4;
      for (int k = 0; k < odds; ++k)
        block[std::uniform_int_distribution<std::size_t>(0, size - 1)(rng)] =
            odd[std::uniform_int_distribution<std::size_t>(0, std::size(odd) - 1)(rng)];
      const double startPeak = trial % 3 == 0 ? 0.0 : 0.95;
      LevelStats inPlace;
      inPlace.peak = startPeak;
      std::vector<double> converted = block;
      const LevelFirsts a = measureLevels(converted, LevelConversion::Float, inPlace);
      // The widest vectors this processor has, and those every one has.
      for (const FloatPath path : {FloatPath::Widest, FloatPath::Plain}) {
        SCOPED_TRACE(path == FloatPath::Plain ? "plain" : "widest");
        LevelStats out;
        out.peak = startPeak;
        std::vector<float> floats(size);
        const std::vector<double> before = block;
        const LevelFirsts b = measureFloats(block, floats.data(), out, path);
        for (std::size_t i = 0; i < size; ++i) {
          EXPECT_EQ(bits(static_cast<double>(floats[i])), bits(converted[i])) << size << " " << i;
          EXPECT_EQ(bits(block[i]), bits(before[i]));
        }
        EXPECT_EQ(bits(out.peak), bits(inPlace.peak));
        EXPECT_EQ(out.nonFinite, inPlace.nonFinite);
        EXPECT_EQ(out.over, inPlace.over);
        EXPECT_EQ(out.clipped, inPlace.clipped);
        EXPECT_EQ(b.nonFinite, a.nonFinite);
        EXPECT_EQ(b.over, a.over);
      }
    }
  }
}

}  // namespace
}  // namespace plovex::render
