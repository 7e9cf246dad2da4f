/*
 * Turns rows of numbers into a colour strip and pictures into PNG files. drawFrames finds one
 * limit over its frames, and divergingColour scales each value by it. pngBytes encodes in memory
 * before writePng opens a file, so a failed encoding leaves the target untouched.
 */
#include <plovex/output/GraphPicture.h>

#include <plovex/output/AtomicFile.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace plovex::render {
namespace {

constexpr Rgb kBlue{59, 76, 192};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{180, 4, 38};

// Needs t within 0..1 to stay in a byte; the difference is an int, so falling channels work: 255
// to 59 at 0.5 gives 157.
std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t) {
  return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

}  // namespace

Rgb mixColour(Rgb from, Rgb to, double t) { return {mix(from.r, to.r, t), mix(from.g, to.g, t), mix(from.b, to.b, t)}; }

Rgb divergingColour(double v, double limit) {
  if (!std::isfinite(v)) return {0, 0, 0};
  // Written this way round to catch a NaN limit as well as zero.
  if (!(limit > 0)) return kWhite;
  const double t = std::clamp(v / limit, -1.0, 1.0);
  return t < 0 ? mixColour(kWhite, kBlue, -t) : mixColour(kWhite, kRed, t);
}

Picture drawFrames(const std::vector<std::vector<double>>& frames, int points, int minWidth) {
  Picture pic;
  if (points < 1 || frames.empty()) return pic;
  double limit = 0;
  // Infinities are left out, since an infinite limit would turn every finite value white.
  for (const auto& f : frames)
    for (double v : f)
      if (std::isfinite(v)) limit = std::max(limit, std::fabs(v));
  // Rounded up: 30 points at minWidth 400 repeat 14 times, 420 pixels wide.
  const int repeat = std::max(1, (minWidth + points - 1) / points);
  pic.width = points * repeat;
  pic.height = static_cast<int>(frames.size());
  pic.pixels.reserve(static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height));
  for (const auto& f : frames)
    for (int i = 0; i < points; ++i) {
      // A frame shorter than points is filled out with 0, which draws white.
      const double v = static_cast<std::size_t>(i) < f.size() ? f[static_cast<std::size_t>(i)] : 0.0;
      const Rgb c = divergingColour(v, limit);
      for (int k = 0; k < repeat; ++k) pic.pixels.push_back(c);
    }
  return pic;
}

void writePng(const Picture& picture, const std::filesystem::path& path) { writeWholeFile(path, pngBytes(picture)); }

std::string pngBytes(const Picture& picture) {
  if (picture.width < 1 || picture.height < 1) throw std::runtime_error("an empty picture cannot be written");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  // libpng reads the pixels as packed bytes, so padding in Rgb would shift the channels.
  static_assert(sizeof(Rgb) == 3);
  // Made in memory, the size asked first.
  png_alloc_size_t size = 0;
  std::string bytes;
  if (png_image_write_get_memory_size(image, size, 0, picture.pixels.data(), 0, nullptr) != 0) {
    bytes.resize(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.pixels.data(), 0, nullptr) != 0) {
      bytes.resize(size);
      return bytes;
    }
  }
  const std::string why = image.message;
  png_image_free(&image);
  throw std::runtime_error("cannot make a PNG picture: " + why);
}

}  // namespace plovex::render
