#pragma once
// `--view FILE.html`: one page, needing no network, that shows each network
// in its own shape moving in step with the rendered audio (the file beside
// it, named relatively), the output's waveform and spectrogram below, and
// exposes what it draws as window.plovexView.  Positions are the captured
// frames, quantised to 16 bits of each network's peak.

#include <plovex/analysis/NetworkDrawing.h>
#include <plovex/perform/NetworkCapture.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plovex::render {

struct ViewNetwork {
  const CapturedNetwork* captured = nullptr;
  std::optional<NetworkDrawing> drawing;  // none when the statement is not known
  std::string note;                       // which note set it up, for its caption
};

struct ViewRequest {
  std::string patchName;
  std::string notes;  // a line on the notes that played
  std::filesystem::path page;
  std::filesystem::path audio;  // the rendered file
  double frameRate = kViewFrameRate;
  std::vector<ViewNetwork> networks;
};

// The page's text.  Reads the audio file back for its waveform and
// spectrogram.  Throws std::runtime_error when it cannot be read.
std::string viewPageText(const ViewRequest& request);

// Writes the page whole or not at all (a file beside it, renamed into
// place).  Throws std::runtime_error naming the file.
void writeViewPage(const ViewRequest& request);

// Of the positions of one network: each rounded to the nearest of the
// 65 535 steps from -peak to +peak (not finite: 0).
struct Quantised {
  double peak = 0;
  std::vector<std::int16_t> values;
};
Quantised quantise(const std::vector<double>& positions);

std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace plovex::render
