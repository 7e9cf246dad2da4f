// The editor window under a virtual X server: the CLAP plug-in's editor is
// opened floating, ticked for a second, and the screen is written to a PNG
// (the screenshot) and checked: the window's background, the "Load patch…"
// button and the green status line of a patch playing are all on it.
// usage: plugin_editor_shot PLUGIN.clap OUT.png   (DISPLAY set)

#include "ClapHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <chrono>
#include <tuple>
#include <cstdio>
#include <map>
#include <thread>

using plovex::plugin::test::ClapInstance;
using plovex::plugin::test::ClapLibrary;

namespace {

struct Rgb {
  int r, g, b;
  // Orders by red, then green, then blue, which lets a colour be a key of std::map.
  bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

// Writes tightly packed 8-bit RGB, three bytes per pixel and no padding between rows. Returns
// false if the file cannot be opened, written or closed.
bool writePng(const char* file, int w, int h, const std::vector<unsigned char>& rgb) {
  std::FILE* f = std::fopen(file, "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, so every failure in the calls below ends
  // in this one cleanup path.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Row y starts at y * 3 * w: for a width of 640, row 2 starts at byte 3840.
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<std::size_t>(y) * 3 * static_cast<std::size_t>(w)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may only reach the disk on closing, so a failed fclose counts as a failed write.
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plugin_editor_shot PLUGIN.clap OUT.png\n");
    return 2;
  }
  ClapLibrary lib(argv[1]);
  ClapInstance p(lib);
  const auto* gui = static_cast<const clap_plugin_gui_t*>(p.get()->get_extension(p.get(), CLAP_EXT_GUI));
  const auto* timer = static_cast<const clap_plugin_timer_support_t*>(p.get()->get_extension(p.get(), CLAP_EXT_TIMER_SUPPORT));
  // `true` asks for a floating window, which needs no parent from the host. The editor must be
  // created before it can be shown.
  if (gui == nullptr || !gui->is_api_supported(p.get(), CLAP_WINDOW_API_X11, true) || !gui->create(p.get(), CLAP_WINDOW_API_X11, true)) {
    std::fprintf(stderr, "editor_shot: the plug-in has no floating X11 editor\n");
    return 1;
  }
  if (!gui->show(p.get())) {
    std::fprintf(stderr, "editor_shot: the editor did not show\n");
    return 1;
  }
  for (int i = 0; i < 60; ++i) {
    // This loop takes the place of a host's event loop: 60 rounds of 16 ms, about a second. Timer
    // id 1 is the one the test host gives out on registration.
    if (timer != nullptr) timer->on_timer(p.get(), 1);
    p.get()->on_main_thread(p.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "editor_shot: no X display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attr{};
  XGetWindowAttributes(d, root, &attr);
  // Reads the root window, so the picture is the whole screen as displayed, taken while the editor
  // is still open.
  XImage* img = XGetImage(d, root, 0, 0, static_cast<unsigned>(attr.width), static_cast<unsigned>(attr.height), AllPlanes, ZPixmap);
  std::vector<unsigned char> rgb;
  std::map<Rgb, long> count;
  for (int y = 0; y < attr.height; ++y)
    for (int x = 0; x < attr.width; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x181A20 becomes
      // 24, 26, 32.
      const Rgb c{static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff), static_cast<int>(px & 0xff)};
      rgb.insert(rgb.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g), static_cast<unsigned char>(c.b)});
      ++count[c];
    }
  XDestroyImage(img);
  XCloseDisplay(d);
  gui->hide(p.get());
  gui->destroy(p.get());
  if (!writePng(argv[2], attr.width, attr.height, rgb)) {
    std::fprintf(stderr, "editor_shot: cannot write %s\n", argv[2]);
    return 1;
  }
  // Only exact colour matches count. A colour that never appeared is added to the map with a count
  // of 0, so a missing element simply falls below its threshold.
  const long background = count[{24, 26, 32}], button = count[{70, 110, 170}], rows = count[{36, 40, 50}] + count[{60, 80, 60}];
  std::printf("editor_shot: %s: background %ld, button %ld, patch rows %ld pixels\n", argv[2], background, button, rows);
  // Exit code 0 needs all three counts above their limits. The PNG has been written by then, so a
  // failed check still leaves a picture to look at.
  return background > 20000 && button > 2000 && rows > 20000 ? 0 : 1;
}
