#pragma once
// `plovex render --view FILE.html` and --display: the networks' positions
// caught while the render runs, matched with their statements once the
// audio file is written, for the page and the pictures.

#include <plovex/output/Pictures.h>
#include <plovex/perform/NetworkCapture.h>
#include <plovex/perform/PreparedPatch.h>

#include <filesystem>

namespace plovex::render {

// Matches each captured network with its statement and writes the page.
// Throws std::runtime_error.
// The tables are read from `engine`, which holds them once the patch is set up.
void writeView(Engine& engine, const PreparedPatch& prepared, const NetworkCapture& capture, bool fromMidi,
               const std::filesystem::path& page, const std::filesystem::path& audio);

// For each graph the engine kept (--display), its title, the time of each
// row and its drawing, from the capture that watched the same graphs open.
std::vector<GraphReading> graphReadings(Engine& engine, const PreparedPatch& prepared, const NetworkCapture& capture,
                                        bool fromMidi);

}  // namespace plovex::render
