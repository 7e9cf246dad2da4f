/*
 * Draws a network's shape as a picture: springs, an optional trajectory over them, the masses, and
 * their numbers when there are few. Layout positions are scaled to pixels around a fixed margin,
 * and the mass count picks spacing, stroke and disc size. The drawing order matters, since later
 * shapes cover earlier ones: springs, path, masses, start, numbers.
 */
#include <plovex/output/ShapePicture.h>

#include "Canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace plovex::render {
namespace {

using detail::Canvas;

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

// A mass's number in 3 × 5 digits at twice their size.
void number(Canvas& canvas, int x, int y, int n, Rgb c) {
  const std::string s = std::to_string(n);
  // n must not be negative, as a minus sign has no entry in kDigits. Digits are 6 pixels wide and
  // stand 8 apart.
  for (std::size_t k = 0; k < s.size(); ++k) {
    const auto& glyph = kDigits[static_cast<std::size_t>(s[k] - '0')];
    // 4 >> col reads the highest bit as the left dot, so a row of 6 lights the left and middle
    // dots.
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (glyph[static_cast<std::size_t>(row)] & (4 >> col)) canvas.box(x + static_cast<int>(k) * 8 + col * 2, y + row * 2, 2, 2, c);
  }
}

}  // namespace

// Mass numbers index the layout directly, so layoutOf must give a position for each mass of the
// topology.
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
  // A 10 by 10 grid has 100 masses, hence spacing 24 and a side of 72 + 9 * 24 + 1 = 289 pixels.
  Canvas canvas(static_cast<int>(2 * margin + (maxX - minX) * spacing) + 1, static_cast<int>(2 * margin + (maxY - minY) * spacing) + 1);

  const double stroke = n <= 64 ? 2.0 : 1.0;
  for (const auto& [i, j] : topology.links) {
    // The binary search needs topology.links sorted. A spring with no partner in the other
    // direction is drawn in the one-way colour.
    const bool back = std::binary_search(topology.links.begin(), topology.links.end(), std::pair{j, i});
    if (back && j < i) continue;  // a two-way spring is drawn once
    const double dx = at[static_cast<std::size_t>(j)].x - at[static_cast<std::size_t>(i)].x;
    const double dy = at[static_cast<std::size_t>(j)].y - at[static_cast<std::size_t>(i)].y;
    if (args.shape == "grid" && std::hypot(dx, dy) > 1.01) {
      // A wrapped edge: a stub from each end, leaving the picture.
      const double sx = dx > 0.5 ? -1 : dx < -0.5 ? 1 : 0, sy = dy > 0.5 ? -1 : dy < -0.5 ? 1 : 0;
      // The stub points away from the other mass: for a link from column 0 to column 9, dx is 9
      // and sx is -1, so i's stub goes left and j's goes right.
      canvas.line(px(i), py(i), px(i) + sx * 0.45 * spacing, py(i) + sy * 0.45 * spacing, stroke, kWrap);
      canvas.line(px(j), py(j), px(j) - sx * 0.45 * spacing, py(j) - sy * 0.45 * spacing, stroke, kWrap);
      continue;
    }
    canvas.line(px(i), py(i), px(j), py(j), stroke, back ? kInk : kOneWay);
  }
  // Joins successive trajectory entries, cut to whole mass numbers; a lone entry draws no line.
  for (std::size_t k = 1; k < trajectory.size(); ++k) {
    const int a = static_cast<int>(trajectory[k - 1]), b = static_cast<int>(trajectory[k]);
    // An entry outside the masses breaks the path there instead of indexing past the layout.
    if (a < 0 || b < 0 || a >= n || b >= n) continue;
    canvas.line(px(a), py(a), px(b), py(b), stroke + 1, kPath);
  }
  const double r = n <= 64 ? 5 : n <= 400 ? 3 : 1.5;
  for (int i = 0; i < n; ++i) canvas.disc(px(i), py(i), r, kMass);
  // The range is tested before the cast; the start disc is 2 pixels larger than a mass and covers
  // it.
  if (!trajectory.empty() && trajectory[0] >= 0 && trajectory[0] < n) {
    const int s = static_cast<int>(trajectory[0]);
    canvas.disc(px(s), py(s), r + 2, kStart);
  }
  // Beyond 100 masses the numbers are left out; the rest sit up and to the right of their disc.
  if (n <= 100)
    for (int i = 0; i < n; ++i) number(canvas, static_cast<int>(px(i) + r + 2), static_cast<int>(py(i) - r - 11), i, kInk);
  return canvas.take();
}

}  // namespace plovex::render
