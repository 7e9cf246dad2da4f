// Pictures of graphs that read: title, time axis in seconds, mass numbers,
// colour scale, and a membrane's snapshots in its shape, each compared with
// a golden picture within a small tolerance.  PLOVEX_WRITE_GOLDEN=1 writes
// the golden pictures afresh (look at them before committing).

#include <plovex/output/GraphPlot.h>

#include <gmock/gmock.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace plovex::render {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(PLOVEX_TEST_SOURCE) / "golden";

Picture readPng(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return p;
  image.format = PNG_FORMAT_RGB;
  p.width = static_cast<int>(image.width), p.height = static_cast<int>(image.height);
  p.pixels.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
  if (png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr) == 0) p = {};
  return p;
}

// Same size, and no more than 0.5 % of the pixels off by more than 8 in a channel.
void expectLooksLike(const Picture& got, const std::string& name) {
  const auto path = kGolden / name;
  if (std::getenv("PLOVEX_WRITE_GOLDEN") != nullptr) writePng(got, path);
  const Picture want = readPng(path);
  ASSERT_GT(want.width, 0) << "no golden picture " << path;
  ASSERT_EQ(got.width, want.width) << name;
  ASSERT_EQ(got.height, want.height) << name;
  std::size_t off = 0;
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    const Rgb a = got.pixels[i], b = want.pixels[i];
    if (std::abs(a.r - b.r) > 8 || std::abs(a.g - b.g) > 8 || std::abs(a.b - b.b) > 8) ++off;
  }
  EXPECT_LE(off, got.pixels.size() / 200) << name << ": " << off << " pixels differ";
}

// A standing wave on `masses` masses, `rows` rows, its mode slowly turning.
std::vector<std::vector<double>> wave(int masses, int rows, double k) {
  std::vector<std::vector<double>> frames;
  for (int r = 0; r < rows; ++r) {
    std::vector<double> f;
    for (int i = 0; i < masses; ++i) f.push_back(0.8 * std::exp(-r / 30.0) * std::sin(k * i + 0.3 * r) * std::cos(0.21 * r));
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<double> seconds(int rows, double step) {
  std::vector<double> s;
  for (int r = 0; r < rows; ++r) s.push_back(0.0045 + r * step);
  return s;
}

// Pixels in a box that are not white.
int inked(const Picture& p, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const Rgb c = p.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)];
      n += c.r < 200 || c.g < 200 || c.b < 200;
    }
  return n;
}

TEST(GraphPlot, AStringReadsWithTitleTimeInSecondsMassNumbersAndAColourScale) {
  const auto frames = wave(24, 80, 0.4);
  const Picture p = drawGraphPlot({"string note 1: Mass displacement, 24 masses", &frames, 24, seconds(80, 0.025), nullptr});
  expectLooksLike(p, "plot-string.png");
  // The parts are where the layout puts them: the title on top, the time
  // labels left of the plot, the mass numbers under it, the scale right.
  EXPECT_GT(inked(p, 10, 10, 300, 14), 200);   // the title
  EXPECT_GT(inked(p, 8, 48, 70, 240), 100);    // time labels
  EXPECT_GT(inked(p, 84, 296, 264, 30), 50);   // mass numbers and "mass"
  EXPECT_GT(inked(p, 372, 48, 16, 240), 2000);  // the colour bar (white in its middle)
}

TEST(GraphPlot, AMembraneGetsARowOfSnapshotsInItsOwnShape) {
  NetworkDrawing grid;
  grid.layout = "grid";
  const ShapeArgs args{"grid", {{"rows", 6}, {"cols", 6}}};
  grid.at = layoutOf(args);
  grid.links = makeTopology(args).links;
  grid.masses = 36;
  const auto frames = wave(36, 50, 0.9);
  const Picture with = drawGraphPlot({"plate note 2: Mass displacement, 36 masses", &frames, 36, seconds(50, 0.01), &grid});
  expectLooksLike(with, "plot-membrane.png");
  const Picture without = drawGraphPlot({"plate note 2: Mass displacement, 36 masses", &frames, 36, seconds(50, 0.01), nullptr});
  EXPECT_GT(with.height, without.height + 150);
  EXPECT_GT(inked(with, 84, without.height, 150, 150), 500);  // the first snapshot
}

TEST(GraphPlot, WithoutTimesTheRowsAreNumbered) {
  const auto frames = wave(8, 3, 0.5);
  const Picture p = drawGraphPlot({"t", &frames, 8, {}, nullptr});
  EXPECT_GT(p.width, 256);
  EXPECT_GT(inked(p, 8, 34, 60, 10), 20);  // "update" over the row numbers
}

}  // namespace
}  // namespace plovex::render
