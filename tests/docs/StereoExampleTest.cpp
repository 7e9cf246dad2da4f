// The extended-ring-stereo example says its channels sound a fifth apart:
// the strongest partial of the right channel must lie a fifth (3/2) above
// the left one's, not a twelfth (3) as a trajectory that goes twice around
// the ring at 1.5 times the frequency would give.

#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace plovex::render::test {
namespace {

// The frequency, on a grid of `step` Hz from `lo` to `hi`, where the
// Hann-windowed frames have the most energy (a Goertzel filter per frequency).
double strongest(const std::vector<double>& frames, double rate, double lo, double hi, double step) {
  const std::size_t n = frames.size();
  std::vector<double> windowed(n);
  for (std::size_t i = 0; i < n; ++i)
    windowed[i] = frames[i] * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1)));
  double best = 0, bestPower = -1;
  for (double f = lo; f <= hi; f += step) {
    const double coeff = 2 * std::cos(2 * M_PI * f / rate);
    double s1 = 0, s2 = 0;
    for (const double x : windowed) {
      const double s = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (power > bestPower) bestPower = power, best = f;
  }
  return best;
}

class StereoExample : public EndToEnd {};

TEST_F(StereoExample, ItsChannelsStrongestPartialsLieAFifthApart) {
  const auto out = dir / "stereo.wav";
  const RunResult r =
      render(std::filesystem::path(PLOVEX_SOURCE) / "examples" / "extended-ring-stereo.toml", out, "-q --sample-format double");
  ASSERT_EQ(r.status, 0) << r.err;
  const Audio a = read(out);
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.channels, 2);
  // 32768 frames from 1 s on, once the strikes have spread.
  const std::size_t from = static_cast<std::size_t>(a.sampleRate), count = 32768;
  ASSERT_GE(a.frames(), from + count);
  std::vector<double> channel[2];
  for (std::size_t i = from; i < from + count; ++i)
    for (int c = 0; c < 2; ++c) channel[c].push_back(a.samples[i * 2 + static_cast<std::size_t>(c)]);
  const double left = strongest(channel[0], a.sampleRate, 100, 1000, 0.5);
  const double right = strongest(channel[1], a.sampleRate, 100, 1000, 0.5);
  // Each partial is a close pair (waves run both ways around the ring), so
  // the ratio may stray by a few hertz from 3/2; a fourth, an octave or a
  // twelfth are far outside.
  EXPECT_NEAR(right / left, 1.5, 0.06) << "left " << left << " Hz, right " << right << " Hz";
}

}  // namespace
}  // namespace plovex::render::test
