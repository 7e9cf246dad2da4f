/*
 * Reads a finished sound file back and reduces it to two pictures of one width: a low and a high
 * value per channel and column for the waveform, and a coloured PNG spectrogram. sketchSound loads
 * all samples into memory, finds the peak, narrows the column count for short files, then mixes to
 * mono for spectrogram, which colours one column per transform through levelColour and packs the
 * pixels with pngOf. The colour stops are shared with the page writer, which sends the same list
 * to the page.
 */
#include <plovex/output/SoundSketch.h>

#include <png.h>
#include <sndfile.h>
#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>
#include <string>

namespace plovex::render {
namespace {

constexpr double kPi = 3.141592653589793;
// Samples per transform. The page's explanatory text in ViewPage.cpp spells this size out as 1024,
// so the two change together.
constexpr int kWindow = 1024;

// Interpolates linearly between neighbouring colour stops, with u clamped to 0 ... 1. With the
// nine stops, u = 0.5 gives x = 4 and exactly the fifth stop.
std::array<std::uint8_t, 3> levelColour(double u) {
  const auto& stops = spectrogramColours();
  const double x = std::clamp(u, 0.0, 1.0) * static_cast<double>(stops.size() - 1);
  // Capped at the last pair of stops so that k + 1 stays in range: u = 1 gives x = 8, k = 7, t =
  // 1, which is the last stop. This needs at least two stops.
  const auto k = std::min(stops.size() - 2, static_cast<std::size_t>(x));
  const double t = x - static_cast<double>(k);
  std::array<std::uint8_t, 3> c{};
  for (int i = 0; i < 3; ++i)
    c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(stops[k][static_cast<std::size_t>(i)] +
                                                             (stops[k + 1][static_cast<std::size_t>(i)] - stops[k][static_cast<std::size_t>(i)]) * t));
  return c;
}

// Expects tightly packed RGB rows, top row first, width * height * 3 bytes in all; the row stride
// of 0 tells libpng so.
std::vector<std::uint8_t> pngOf(int width, int height, const std::vector<std::uint8_t>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer, libpng only reports the size needed; the second call does the writing.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr) == 0)
    throw std::runtime_error(std::string("cannot make the spectrogram picture: ") + image.message);
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr) == 0)
    throw std::runtime_error(std::string("cannot make the spectrogram picture: ") + image.message);
  // The second call sets size to the bytes really written, so the buffer is cut to that.
  out.resize(size);
  return out;
}

// Time across, frequency up (the highest row at the top), levels coloured
// from floorDb to topDb of full scale.
std::vector<std::uint8_t> spectrogram(const std::vector<double>& mono, int columns, int rows, double floorDb, double topDb) {
  std::vector<double> window(kWindow);
  double gain = 0;
  // A Hann window, its sum gathered in gain on the way: 512 for 1024 samples. The levels below are
  // divided by this sum.
  for (int i = 0; i < kWindow; ++i) gain += window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2 * kPi * i / kWindow);
  Eigen::FFT<double> fft;
  std::vector<double> chunk(kWindow);
  std::vector<std::complex<double>> bins;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * 3);
  // Samples per column, kept fractional so that rounding does not build up across the picture.
  const double hop = static_cast<double>(mono.size()) / columns;
  // Bins 0 ... 511 are shared out evenly among the rows: 128 rows take 4 bins each. The division
  // is whole, so rows must not exceed 512, or a row would get no bin.
  const int binsPerRow = kWindow / 2 / rows;
  for (int c = 0; c < columns; ++c) {
    const auto centre = static_cast<std::int64_t>((c + 0.5) * hop);
    for (int i = 0; i < kWindow; ++i) {
      // The window is centred on the column's middle and reaches past both ends of the sound,
      // where silence stands in. With a hop of 441, column 0 has its centre at 220 and starts at
      // sample -292.
      const std::int64_t at = centre - kWindow / 2 + i;
      const double v = at >= 0 && at < static_cast<std::int64_t>(mono.size()) ? mono[static_cast<std::size_t>(at)] : 0.0;
      chunk[static_cast<std::size_t>(i)] = std::isfinite(v) ? v * window[static_cast<std::size_t>(i)] : 0.0;
    }
    fft.fwd(bins, chunk);
    for (int r = 0; r < rows; ++r) {
      double level = 0;
      // The strongest bin stands for the row, so a narrow tone keeps its level however many bins
      // share the row.
      for (int b = 0; b < binsPerRow; ++b) level = std::max(level, std::abs(bins[static_cast<std::size_t>(r * binsPerRow + b)]));
      // A sine of amplitude A on a bin's centre has magnitude A * gain / 2, so the factor 2 / gain
      // brings full scale to 0 dB. The lower bound keeps log10 from zero: silence comes out as
      // -240 dB.
      const double db = 20 * std::log10(std::max(level * 2 / gain, 1e-12));
      const auto colour = levelColour((db - floorDb) / (topDb - floorDb));
      // Row 0 holds the lowest frequencies but the picture is stored from the top, hence the flip.
      const std::size_t px = (static_cast<std::size_t>(rows - 1 - r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)) * 3;
      std::copy(colour.begin(), colour.end(), rgb.begin() + static_cast<std::ptrdiff_t>(px));
    }
  }
  return pngOf(columns, rows, rgb);
}

}  // namespace

// Runs from the quietest to the loudest level. The list is built once and returned by reference;
// levelColour spaces the stops evenly, so adding one shifts the level each colour stands for.
const std::vector<std::array<std::uint8_t, 3>>& spectrogramColours() {
  static const std::vector<std::array<std::uint8_t, 3>> stops = {
      {0, 0, 4},     {28, 16, 68},   {79, 18, 123},  {129, 37, 129},  {181, 54, 122},
      {229, 80, 100}, {251, 135, 97}, {254, 194, 135}, {252, 253, 191},
  };
  return stops;
}

SoundSketch sketchSound(const std::filesystem::path& audio, int columns, int rows) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(audio.c_str(), SFM_READ, &info), sf_close);
  // Without a handle, sf_strerror(nullptr) gives the reason the last open failed.
  if (!file) throw std::runtime_error("cannot read back '" + audio.string() + "': " + sf_strerror(nullptr));
  SoundSketch s;
  s.sampleRate = info.samplerate;
  s.channels = std::max(1, info.channels);
  s.frames = info.frames;
  std::vector<double> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(s.channels));
  // Cut to the frames really read, which may be fewer than the header announces; the loops below
  // count by this size.
  samples.resize(static_cast<std::size_t>(sf_readf_double(file.get(), samples.data(), info.frames)) * static_cast<std::size_t>(s.channels));
  const std::size_t frames = samples.size() / static_cast<std::size_t>(s.channels);
  for (double v : samples)
    if (std::isfinite(v)) s.peak = std::max(s.peak, std::fabs(v));
  // No more columns than frames, so that each column has a sample of its own, but one column even
  // for an empty sound.
  columns = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(columns), frames)));
  const auto ch = static_cast<std::size_t>(s.channels);
  s.lows.assign(ch, std::vector<int>(static_cast<std::size_t>(columns), 0));
  s.highs = s.lows;
  // Scales the waveform to whole numbers within ±1000: with a peak of 0.5, a sample of -0.25
  // becomes -500. Silence gets scale 0 instead of a division by zero.
  const double scale = s.peak > 0 ? 1000 / s.peak : 0;
  for (int col = 0; col < columns; ++col) {
    // Neighbouring columns share their bounds, so no frame is skipped or counted twice: 10 frames
    // in 4 columns start at 0, 2, 5 and 7.
    const std::size_t from = frames * static_cast<std::size_t>(col) / static_cast<std::size_t>(columns);
    const std::size_t to = std::max(from + 1, frames * static_cast<std::size_t>(col + 1) / static_cast<std::size_t>(columns));
    for (std::size_t c = 0; c < ch; ++c) {
      // Both start at zero, so a column's range includes the zero line even when its samples all
      // lie on one side of it.
      double lo = 0, hi = 0;
      for (std::size_t f = from; f < to && f < frames; ++f) {
        const double v = samples[f * ch + c];
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v), hi = std::max(hi, v);
      }
      s.lows[c][static_cast<std::size_t>(col)] = static_cast<int>(std::lround(lo * scale));
      s.highs[c][static_cast<std::size_t>(col)] = static_cast<int>(std::lround(hi * scale));
    }
  }
  // A non-finite sample in any channel makes the mean non-finite too; spectrogram then counts that
  // frame as silence.
  std::vector<double> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::size_t c = 0; c < ch; ++c) sum += samples[f * ch + c];
    mono[f] = sum / static_cast<double>(ch);
  }
  s.spectrogramPng = spectrogram(mono, columns, rows, s.floorDb, s.topDb);
  return s;
}

}  // namespace plovex::render
