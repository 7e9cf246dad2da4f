#pragma once
// How the summary and the warnings of a render speak of its levels.

#include <plovex/output/AudioWriter.h>

#include <optional>
#include <string>

namespace plovex::render {

// "peak -2.1 dBFS", "peak 0 (silence)", or "peak not finite" once any
// sample is not.
std::string peakText(const LevelStats& s);

// The warning of a render that blew up or went beyond full scale, saying
// when it first did (seconds into the render); none for a clean render.
std::optional<std::string> levelWarning(const LevelStats& s, SampleFormat format, double sampleRate);

}  // namespace plovex::render
