#pragma once
// The files a checked patch reads: its table files (read at load) and every
// file an opcode names in quotes (soundin's sound files, xscanu's matrix
// files; a [matrix.NAME] of the patch is not a file), each resolved as the
// reader resolves it.  Outputs are checked against them, so that a render
// never writes over what it reads.

#include <plovex/perform/PreparedPatch.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plovex::render {

struct PatchInput {
  std::filesystem::path path;  // as opened: relative names under the patch's folder
  std::string what;            // e.g. "the soundin file 'tone.wav' (p.toml:4:6)"
};

std::vector<PatchInput> patchInputs(const PreparedPatch& prepared);

// The input that is the same file as `output` (both exist and are one
// file), or nullptr.
const PatchInput* inputAt(const std::vector<PatchInput>& inputs, const std::filesystem::path& output);

}  // namespace plovex::render
