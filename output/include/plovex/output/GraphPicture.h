#pragma once
// Pictures of networks: one PNG per graph, mass index across, one row per
// redraw, a blue-white-red scale symmetric around 0.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plovex::render {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The colour a fraction t (0..1) of the way from `from` to `to`, each
// channel rounded to the nearest level.
Rgb mixColour(Rgb from, Rgb to, double t);

// Colour of v on a scale whose ends are -limit (blue) and +limit (red), white
// at 0; black for a value that is not finite.
Rgb divergingColour(double v, double limit);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // row after row
};

// Columns are repeated so that the picture is at least `minWidth` wide.
Picture drawFrames(const std::vector<std::vector<double>>& frames, int points, int minWidth = 256);

// Written whole or not at all (AtomicFile); std::runtime_error
// (OutputWriteError when the file cannot be written) otherwise.
void writePng(const Picture& picture, const std::filesystem::path& path);
// The picture as the bytes of a PNG file.
std::string pngBytes(const Picture& picture);

}  // namespace plovex::render
