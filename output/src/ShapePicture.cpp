#include <plovex/output/ShapePicture.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace plovex::render {
namespace {

constexpr Rgb kInk{60, 60, 60};
constexpr Rgb kOneWay{230, 120, 20};
constexpr Rgb kWrap{150, 150, 150};
constexpr Rgb kPath{40, 90, 220};
constexpr Rgb kStart{20, 160, 60};
constexpr Rgb kMass{20, 20, 20};

// Digits 0-9, 3 × 5 dots each, a row per 3 bits (top row first).
constexpr std::array<std::array<std::uint8_t, 5>, 10> kDigits = {{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
}};

class Canvas {
 public:
  Canvas(int w, int h) { pic_ = {w, h, std::vector<Rgb>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), Rgb{255, 255, 255})}; }

  // Coverage `a` (0..1) of colour c over pixel (x, y).
  void blend(int x, int y, Rgb c, double a) {
    if (x < 0 || y < 0 || x >= pic_.width || y >= pic_.height || a <= 0) return;
    Rgb& p = pic_.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(pic_.width) + static_cast<std::size_t>(x)];
    a = std::min(a, 1.0);
    p = mixColour(p, c, a);
  }

  // A line `width` pixels wide with smoothed edges.
  void line(double x0, double y0, double x1, double y1, double width, Rgb c) {
    const double half = width / 2;
    const int xa = static_cast<int>(std::floor(std::min(x0, x1) - half - 1)), xb = static_cast<int>(std::ceil(std::max(x0, x1) + half + 1));
    const int ya = static_cast<int>(std::floor(std::min(y0, y1) - half - 1)), yb = static_cast<int>(std::ceil(std::max(y0, y1) + half + 1));
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int y = ya; y <= yb; ++y)
      for (int x = xa; x <= xb; ++x) {
        double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double d = std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
        blend(x, y, c, half + 0.5 - d);
      }
  }

  void disc(double cx, double cy, double r, Rgb c) {
    for (int y = static_cast<int>(cy - r - 1); y <= static_cast<int>(cy + r + 1); ++y)
      for (int x = static_cast<int>(cx - r - 1); x <= static_cast<int>(cx + r + 1); ++x)
        blend(x, y, c, r + 0.5 - std::hypot(x - cx, y - cy));
  }

  void number(int x, int y, int n, Rgb c) {
    const std::string s = std::to_string(n);
    for (std::size_t k = 0; k < s.size(); ++k) {
      const auto& glyph = kDigits[static_cast<std::size_t>(s[k] - '0')];
      for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
          if (glyph[static_cast<std::size_t>(row)] & (4 >> col))
            for (int py = 0; py < 2; ++py)
              for (int px = 0; px < 2; ++px) blend(x + static_cast<int>(k) * 8 + col * 2 + px, y + row * 2 + py, c, 1);
    }
  }

  Picture take() { return std::move(pic_); }

 private:
  Picture pic_;
};

}  // namespace

Picture drawShape(const ShapeArgs& args, const Topology& topology, std::span<const double> trajectory) {
  const auto at = layoutOf(args);
  const int n = topology.masses;
  // Dense networks get a smaller spacing so that the picture stays readable.
  const double spacing = n <= 64 ? 48 : n <= 400 ? 24 : 12;
  const double margin = 36;
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (std::size_t i = 0; i < at.size(); ++i) {
    minX = i == 0 ? at[i].x : std::min(minX, at[i].x), maxX = i == 0 ? at[i].x : std::max(maxX, at[i].x);
    minY = i == 0 ? at[i].y : std::min(minY, at[i].y), maxY = i == 0 ? at[i].y : std::max(maxY, at[i].y);
  }
  const auto px = [&](int i) { return margin + (at[static_cast<std::size_t>(i)].x - minX) * spacing; };
  const auto py = [&](int i) { return margin + (at[static_cast<std::size_t>(i)].y - minY) * spacing; };
  Canvas canvas(static_cast<int>(2 * margin + (maxX - minX) * spacing) + 1, static_cast<int>(2 * margin + (maxY - minY) * spacing) + 1);

  const double stroke = n <= 64 ? 2.0 : 1.0;
  for (const auto& [i, j] : topology.links) {
    const bool back = std::binary_search(topology.links.begin(), topology.links.end(), std::pair{j, i});
    if (back && j < i) continue;  // a two-way spring is drawn once
    const double dx = at[static_cast<std::size_t>(j)].x - at[static_cast<std::size_t>(i)].x;
    const double dy = at[static_cast<std::size_t>(j)].y - at[static_cast<std::size_t>(i)].y;
    if (args.shape == "grid" && std::hypot(dx, dy) > 1.01) {
      // A wrapped edge: a stub from each end, leaving the picture.
      const double sx = dx > 0.5 ? -1 : dx < -0.5 ? 1 : 0, sy = dy > 0.5 ? -1 : dy < -0.5 ? 1 : 0;
      canvas.line(px(i), py(i), px(i) + sx * 0.45 * spacing, py(i) + sy * 0.45 * spacing, stroke, kWrap);
      canvas.line(px(j), py(j), px(j) - sx * 0.45 * spacing, py(j) - sy * 0.45 * spacing, stroke, kWrap);
      continue;
    }
    canvas.line(px(i), py(i), px(j), py(j), stroke, back ? kInk : kOneWay);
  }
  for (std::size_t k = 1; k < trajectory.size(); ++k) {
    const int a = static_cast<int>(trajectory[k - 1]), b = static_cast<int>(trajectory[k]);
    if (a < 0 || b < 0 || a >= n || b >= n) continue;
    canvas.line(px(a), py(a), px(b), py(b), stroke + 1, kPath);
  }
  const double r = n <= 64 ? 5 : n <= 400 ? 3 : 1.5;
  for (int i = 0; i < n; ++i) canvas.disc(px(i), py(i), r, kMass);
  if (!trajectory.empty() && trajectory[0] >= 0 && trajectory[0] < n) {
    const int s = static_cast<int>(trajectory[0]);
    canvas.disc(px(s), py(s), r + 2, kStart);
  }
  if (n <= 100)
    for (int i = 0; i < n; ++i) canvas.number(static_cast<int>(px(i) + r + 2), static_cast<int>(py(i) - r - 11), i, kInk);
  return canvas.take();
}

}  // namespace plovex::render
