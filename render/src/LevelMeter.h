#pragma once
// The level statistics of a block of samples, and the clipping PCM files need.

#include <plovex/render/AudioWriter.h>

#include <span>

namespace plovex::render {

// Adds the block's peak and counts to `stats` (not its frames).  With `clip`
// samples beyond full scale become ±1 and NaN becomes 0, and the samples
// beyond full scale count as clipped; without it they are kept and count as
// over full scale.
void measureLevels(std::span<double> samples, bool clip, LevelStats& stats);

}  // namespace plovex::render
