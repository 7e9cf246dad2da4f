#pragma once
// `plovex render --view FILE.html`: the networks' positions caught while the
// render runs, and the page made of them once the audio file is written.

#include <plovex/perform/NetworkCapture.h>
#include <plovex/perform/PreparedPatch.h>

#include <filesystem>

namespace plovex::render {

// Matches each captured network with its statement and writes the page.
// Throws std::runtime_error.
// The tables are read from `engine`, which holds them once the patch is set up.
void writeView(Engine& engine, const PreparedPatch& prepared, const NetworkCapture& capture, bool fromMidi,
               const std::filesystem::path& page, const std::filesystem::path& audio);

}  // namespace plovex::render
