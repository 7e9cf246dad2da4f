/*
 * Draws one network's recorded motion as a labelled picture: a colour strip with a row per frame
 * and a column per mass, a time axis, a mass axis and a colour scale. For networks laid out in two
 * dimensions, a line of snapshots at evenly spread rows follows below. drawGraphPlot works out the
 * pixel sizes first, since the canvas size, the axes and the pasted strip must agree on them. It
 * then hands the same canvas to each helper in turn, and the scale and the snapshots share one
 * peak.
 */
#include <plovex/output/GraphPlot.h>

#include "Canvas.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace plovex::render {
namespace {

using detail::Canvas;

constexpr Rgb kInk{40, 40, 40};
constexpr Rgb kFaint{150, 150, 150};
constexpr Rgb kSpring{200, 200, 200};
// The right margin holds the colour bar, which starts 24 pixels beyond the plot, and its labels.
// The bottom one holds the mass ticks, their numbers and the word below them.
constexpr int kLeft = 84, kTop = 48, kRight = 130, kBottom = 48;
constexpr int kSnapshotSide = 150, kSnapshotGap = 24;

// A step of 1, 2 or 5 times a power of ten giving at most `most` steps over `span`.
double niceStep(double span, int most) {
  // A zero, negative or NaN span must not reach log10.
  if (!(span > 0)) return 1;
  // With span 7 and most 2, raw is 3.5 and p is 1, so 1 and 2 are too small and the step is 5.
  const double raw = span / most, p = std::pow(10, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  // Reached if rounding in log10 or pow leaves even 10 * p just below raw.
  return 10 * p;
}

// At most three decimals, no trailing zeros: "0.25 s", "2 s".
std::string secondsText(double s) {
  // The fixed three decimals guarantee a point, so stripping zeros stops there: "10.000" becomes
  // "10." and then "10", not "1".
  std::string t = fmt::format("{:.3f}", s);
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  // A tiny negative time such as -0.0004 rounds to "-0.000" and is stripped to "-0".
  return t == "-0" ? "0 s" : t + " s";
}

bool isMembrane(const NetworkDrawing* d) {
  return d != nullptr && (d->layout == "grid" || d->layout == "tri" || d->layout == "hex" || d->layout == "graph");
}

// Largest finite magnitude in the frames; NaN and infinities are passed over so that they can't
// spoil the scale. Without a finite nonzero value it is 0.
double peakOf(const std::vector<std::vector<double>>& frames) {
  double peak = 0;
  for (const auto& f : frames)
    for (const double v : f)
      if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
  return peak;
}

void timeAxis(Canvas& c, const GraphPlot& p, int rows, int sy) {
  const int plotH = rows * sy;
  c.text(8, kTop - 14, p.rowSeconds.empty() ? "update" : "time", kInk);
  // Times that don't rise from first to last would make the division by t1 - t0 below meaningless,
  // so such plots fall back to row numbers.
  if (p.rowSeconds.empty() || rows < 2 || !(p.rowSeconds.back() > p.rowSeconds.front())) {
    // Rows numbered: the first and the last.
    c.text(kLeft - 8 - Canvas::textWidth("0"), kTop, "0", kInk);
    const std::string last = std::to_string(rows - 1);
    c.text(kLeft - 8 - Canvas::textWidth(last), kTop + plotH - 7, last, kInk);
    return;
  }
  const double t0 = p.rowSeconds.front(), t1 = p.rowSeconds.back();
  // Aims at no more than one tick per 40 pixels of height, but allows two on a short plot.
  const double step = niceStep(t1 - t0, std::max(2, plotH / 40));
  // Starts at the first multiple of step not before t0. The 1e-9 margins keep ticks that rounding
  // would push just past either end.
  for (double t = std::ceil(t0 / step - 1e-9) * step; t <= t1 + 1e-9; t += step) {
    // Maps t0 to the middle of the first row and t1 to the middle of the last. Three rows of 80
    // pixels put them 40 and 200 pixels below kTop.
    const int y = kTop + static_cast<int>(std::lround((t - t0) / (t1 - t0) * (plotH - sy) + sy / 2.0));
    c.box(kLeft - 5, y, 5, 1, kInk);
    const std::string label = secondsText(t);
    c.text(kLeft - 8 - Canvas::textWidth(label), y - 3, label, kInk);
  }
}

void massAxis(Canvas& c, int points, int sx, int plotH) {
  const int y = kTop + plotH;
  // The step must be at least 1: a single mass 256 pixels wide gives niceStep(1, 5) = 0.2, which
  // would be cut to 0 and keep the loop from ending.
  const auto step = static_cast<int>(std::max(1.0, niceStep(points, std::max(2, points * sx / 50))));
  for (int i = 0; i < points; i += step) {
    const int x = kLeft + i * sx + sx / 2;
    c.box(x, y, 1, 5, kInk);
    const std::string label = std::to_string(i);
    c.text(x - Canvas::textWidth(label) / 2, y + 8, label, kInk);
  }
  c.text(kLeft + points * sx / 2 - Canvas::textWidth("mass") / 2, y + 24, "mass", kInk);
}

void colourScale(Canvas& c, int x, int plotH, double peak) {
  // A plot of few pixels still gets a 60 pixel bar; drawGraphPlot reserves the same minimum
  // height. Row 0 takes +peak and row h - 1 takes -peak.
  const int h = std::max(plotH, 60);
  c.text(x, kTop - 14, "position", kInk);
  for (int j = 0; j < h; ++j) c.box(x, kTop + j, 16, 1, divergingColour(peak * (1 - 2.0 * j / (h - 1)), peak));
  c.box(x - 1, kTop - 1, 18, 1, kFaint), c.box(x - 1, kTop + h, 18, 1, kFaint);
  const std::string top = fmt::format("+{:.3g}", peak), bottom = fmt::format("-{:.3g}", peak);
  c.text(x + 22, kTop, top, kInk);
  c.text(x + 22, kTop + h / 2 - 3, "0", kInk);
  c.text(x + 22, kTop + h - 7, bottom, kInk);
}

void snapshot(Canvas& c, const NetworkDrawing& d, const std::vector<double>& frame, double peak, int x0, int y0) {
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (std::size_t i = 0; i < d.at.size(); ++i) {
    minX = i ? std::min(minX, d.at[i].x) : d.at[i].x, maxX = i ? std::max(maxX, d.at[i].x) : d.at[i].x;
    minY = i ? std::min(minY, d.at[i].y) : d.at[i].y, maxY = i ? std::max(maxY, d.at[i].y) : d.at[i].y;
  }
  // One factor for both directions keeps the proportions, with 6 pixels free on each side. The
  // 1e-9 avoids dividing by zero when the masses share a column or row; the other direction then
  // decides.
  const double spacing = std::min((kSnapshotSide - 12) / std::max(maxX - minX, 1e-9), (kSnapshotSide - 12) / std::max(maxY - minY, 1e-9));
  const auto px = [&](std::size_t i) { return x0 + 6 + (d.at[i].x - minX) * spacing; };
  const auto py = [&](std::size_t i) { return y0 + 6 + (d.at[i].y - minY) * spacing; };
  for (const auto& [i, j] : d.links) {
    const auto a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(j);
    if (j < i || std::hypot(d.at[a].x - d.at[b].x, d.at[a].y - d.at[b].y) > 1.01) continue;  // once; no wrapped edges
    c.line(px(a), py(a), px(b), py(b), 1, kSpring);
  }
  // A network 9 units wide and high gets 138 / 9 = 15.3 pixels per unit, hence a radius of 6.1.
  const double r = std::clamp(spacing * 0.4, 1.5, 8.0);
  for (std::size_t i = 0; i < d.at.size() && i < frame.size(); ++i) {
    if (r >= 3) c.disc(px(i), py(i), r + 0.6, kSpring);
    c.disc(px(i), py(i), r, divergingColour(frame[i], peak));
  }
}

}  // namespace

Picture drawGraphPlot(const GraphPlot& p) {
  // p.frames must point to frames that outlive this call; it isn't checked for null.
  const auto& frames = *p.frames;
  const int rows = static_cast<int>(frames.size());
  const Picture strip = drawFrames(frames, p.points, 1);
  if (rows < 1 || p.points < 1) return {};
  // Rounded up, so the plot is at least 256 wide and 240 high: 100 masses get 3 pixels each, 300
  // in total.
  const int sx = std::max(1, (256 + p.points - 1) / p.points), sy = std::max(1, (240 + rows - 1) / rows);
  const int plotW = p.points * sx, plotH = rows * sy;
  // A snapshot pairs position i with value i of a frame, so the two counts must match.
  const bool snaps = isMembrane(p.drawing) && p.drawing->at.size() == static_cast<std::size_t>(p.points);
  const int snapH = snaps ? kSnapshotSide + 40 : 0;
  const int width = std::max({kLeft + plotW + kRight, snaps ? kLeft + kSnapshots * (kSnapshotSide + kSnapshotGap) : 0,
                              24 + Canvas::textWidth(p.title, 2)});
  Canvas c(width, kTop + std::max(plotH, 60) + kBottom + snapH);
  c.text(10, 10, p.title, kInk, 2);
  c.paste(strip, kLeft, kTop, sx, sy);
  c.box(kLeft - 1, kTop - 1, plotW + 2, 1, kFaint), c.box(kLeft - 1, kTop + plotH, plotW + 2, 1, kFaint);
  c.box(kLeft - 1, kTop - 1, 1, plotH + 2, kFaint), c.box(kLeft + plotW, kTop - 1, 1, plotH + 2, kFaint);
  timeAxis(c, p, rows, sy);
  massAxis(c, p.points, sx, plotH);
  const double peak = peakOf(frames);
  colourScale(c, kLeft + plotW + 24, plotH, peak);
  if (snaps) {
    const int y0 = kTop + std::max(plotH, 60) + kBottom;
    for (int k = 0; k < kSnapshots; ++k) {
      // Spreads the snapshots from row 0 to the last row; with few rows the same one can appear
      // more than once.
      const int row = rows == 1 ? 0 : static_cast<int>(std::lround(static_cast<double>(k) * (rows - 1) / (kSnapshots - 1)));
      const int x0 = kLeft + k * (kSnapshotSide + kSnapshotGap);
      snapshot(c, *p.drawing, frames[static_cast<std::size_t>(row)], peak, x0, y0);
      // Times are used when there is one per frame, since row indexes them directly; otherwise the
      // row number is shown.
      const std::string label = p.rowSeconds.size() == frames.size() ? "t = " + secondsText(p.rowSeconds[static_cast<std::size_t>(row)])
                                                                       : fmt::format("row {}", row);
      c.text(x0 + kSnapshotSide / 2 - Canvas::textWidth(label) / 2, y0 + kSnapshotSide + 8, label, kInk);
    }
  }
  return c.take();
}

}  // namespace plovex::render
