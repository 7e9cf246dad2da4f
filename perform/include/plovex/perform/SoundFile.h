#pragma once
// Sound files read whole, off the audio thread: soundin's files and the
// input of `plovex render --input`.  A file at another rate is converted with
// libsamplerate, whose sinc converter gives the same values on every
// processor (it chooses no code at run time).

#include <plovex/perform/HostOpcodes.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace plovex::render {

struct SoundData {
  int channels = 0;
  double sampleRate = 0;
  std::vector<double> samples;  // interleaved
  std::int64_t frames() const { return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
};

// Why a sound file could not be read, in words that follow the file's name.
class SoundFileError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The most frames a sound file may give (2 GiB held as 64-bit values): a
// small compressed file may decode to far more than its size.
inline constexpr std::int64_t kMaxSoundFrames = std::int64_t{1} << 28;

// A regular file within the input limit, read without waiting on a FIFO or
// device.  Throws SoundFileError ("not a regular file but a FIFO", "it is
// not a sound file libsndfile reads: ...", "it has N frames, more than ...").
SoundData readSoundFile(const std::filesystem::path& file);

// The sound at `rate` frames a second: itself when it already is.  Throws
// SoundFileError when the converter refuses.
SoundData atRate(SoundData sound, double rate);

// The bus's inputs for `period`: the sound's frames period * ksmps onward,
// one channel a run, 0 past its end (and for channels it lacks).
void fillInputs(RenderBus& bus, const SoundData& sound, std::int64_t period);

}  // namespace plovex::render
