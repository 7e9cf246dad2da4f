#pragma once
// A rendered audio file drawn small: min and max per column for each
// channel, and a spectrogram as a PNG, for the view page.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace plovex::render {

struct SoundSketch {
  int sampleRate = 0;
  int channels = 0;
  std::int64_t frames = 0;
  double peak = 0;  // of every sample
  // Per channel, `columns` values from -1000 to 1000 of the peak.
  std::vector<std::vector<int>> lows, highs;
  std::vector<std::uint8_t> spectrogramPng;  // time across, frequency up to sampleRate / 2
  double floorDb = -100, topDb = 0;
};

// The colours of the spectrogram's level scale, from floorDb to topDb.
const std::vector<std::array<std::uint8_t, 3>>& spectrogramColours();

// Throws std::runtime_error when the file cannot be read.
SoundSketch sketchSound(const std::filesystem::path& audio, int columns = 1200, int rows = 256);

}  // namespace plovex::render
