#pragma once
// A white picture to draw on: smoothed lines and discs, filled boxes, and
// text in a small bitmap font (digits, letters drawn as capitals, common
// signs) at a whole-number scale.

#include <plovex/output/GraphPicture.h>

#include <string_view>

namespace plovex::render::detail {

class Canvas {
 public:
  Canvas(int w, int h);

  // Coverage `a` (0..1) of colour c over pixel (x, y).
  void blend(int x, int y, Rgb c, double a);
  // A line `width` pixels wide with smoothed edges.
  void line(double x0, double y0, double x1, double y1, double width, Rgb c);
  void disc(double cx, double cy, double r, Rgb c);
  void box(int x, int y, int w, int h, Rgb c);
  // Copies `p` with its top left corner at (x, y), each pixel `sx` × `sy` times.
  void paste(const Picture& p, int x, int y, int sx = 1, int sy = 1);
  // Text with its top left corner at (x, y); returns its width.
  int text(int x, int y, std::string_view s, Rgb c, int scale = 1);
  static int textWidth(std::string_view s, int scale = 1);
  static int textHeight(int scale = 1) { return 7 * scale; }

  int width() const { return pic_.width; }
  int height() const { return pic_.height; }
  Picture take() { return std::move(pic_); }

 private:
  Picture pic_;
};

}  // namespace plovex::render::detail
