#pragma once
// The level statistics of a block of samples, and the conversions the file's
// sample format makes of them.

#include <plovex/output/AudioWriter.h>

#include <cstdint>
#include <span>

namespace plovex::render {

// What the file's format does to each sample before it is measured.
enum class LevelConversion {
  Keep,   // 64-bit floating files: every value as it is
  Float,  // 32-bit floating files: rounded to float, so values beyond its range become infinite
  Clip,   // PCM files: beyond full scale ±1, NaN 0
};

// Where in the block the first sample of a kind fell (its index), -1 when none.
struct LevelFirsts {
  std::int64_t nonFinite = -1;
  std::int64_t over = -1;  // beyond full scale and finite
};

// Converts the block as `conversion` says and adds its peak and counts to
// `stats` (not its frames).  With Clip the samples beyond full scale count
// as clipped, otherwise as over full scale; non-finite samples are counted as
// the conversion leaves them (PCM: as computed, before they become 0 or ±1).
LevelFirsts measureLevels(std::span<double> samples, LevelConversion conversion, LevelStats& stats);
// The Float conversion written out: each sample's float into `floats` (as
// many as samples), the block itself left as it is, and the same statistics
// and firsts as measureLevels with LevelConversion::Float.  It works on the
// floats' 32-bit patterns, a run of samples at a time, so it vectorises:
// in the widest vectors the processor has, or (Plain) in those every
// processor of its kind has, with the same results.
enum class FloatPath { Widest, Plain };
LevelFirsts measureFloats(std::span<const double> samples, float* floats, LevelStats& stats,
                          FloatPath path = FloatPath::Widest);
// The same with Clip, or Keep.
inline void measureLevels(std::span<double> samples, bool clip, LevelStats& stats) {
  (void)measureLevels(samples, clip ? LevelConversion::Clip : LevelConversion::Keep, stats);
}

}  // namespace plovex::render
