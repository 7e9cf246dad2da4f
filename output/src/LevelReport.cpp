/*
 * Turns the level counts of a render into text: a peak in dBFS, and a warning when samples were
 * not finite or went over full scale. The warning gathers its parts first and ends with the peak
 * text, unless non-finite samples make a peak pointless.
 */
#include <plovex/output/LevelReport.h>

#include <fmt/format.h>

#include <cmath>
#include <vector>

namespace plovex::render {
namespace {

std::string samples(std::int64_t n) { return fmt::format("{} sample{}", n, n == 1 ? "" : "s"); }

}  // namespace

std::string peakText(const LevelStats& s) {
  if (s.nonFinite > 0) return "peak not finite";
  // Keeps zero away from log10. Below, a peak of 1.0 gives +0.0 dBFS and 0.5 gives -6.0.
  if (!(s.peak > 0)) return "peak 0 (silence)";
  return fmt::format("peak {:+.1f} dBFS", 20.0 * std::log10(s.peak));
}

std::optional<std::string> levelWarning(const LevelStats& s, SampleFormat format, double sampleRate) {
  const bool pcm = isPcm(format);
  // PCM output counts its clipped samples apart from the ones that other formats keep over full
  // scale.
  const std::int64_t beyond = pcm ? s.clipped : s.over;
  std::vector<std::string> parts;
  if (s.nonFinite > 0)
    parts.push_back(fmt::format("{} not finite{}, the first at {:.3f} s", samples(s.nonFinite),
                                pcm ? " (written as 0 or full scale)" : "",
                                static_cast<double>(s.firstNonFiniteFrame) / sampleRate));
  if (beyond > 0)
    parts.push_back(fmt::format("{} over full scale{}, the first at {:.3f} s", samples(beyond), pcm ? " (clipped)" : "",
                                static_cast<double>(s.firstOverFrame) / sampleRate));
  if (parts.empty()) return std::nullopt;
  std::string text = "plovex render: warning: ";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? "; " : "") + parts[i];
  if (s.nonFinite > 0) return text + ": the render blew up";
  return fmt::format("{} ({})", text, peakText(s));
}

}  // namespace plovex::render
