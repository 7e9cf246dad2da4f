#pragma once
// The integrated loudness of a written sound file (EBU R128, with
// libebur128), read back from the file: what a listener's meter shows of it.

#include <filesystem>
#include <optional>
#include <string>

namespace plovex::render {

struct Loudness {
  double lufs = 0;      // integrated loudness; -inf for silence
  bool silent = false;  // below the meter's absolute gate all through
};

// Nothing, with the reason in *why, when the file cannot be read.
std::optional<Loudness> integratedLoudness(const std::filesystem::path& file, std::string* why);

// "loudness -23.0 LUFS", "loudness below -70 LUFS (silence)".
std::string loudnessText(const Loudness& l);

}  // namespace plovex::render
