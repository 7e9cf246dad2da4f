#pragma once
// Standard MIDI files (types 0 and 1, with tempo changes) read with libsmf
// into the channel messages they hold, in time order.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace plovex::render {

struct TimedMidi {
  double seconds = 0;  // from the start of the file, tempo changes applied
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
};

struct MidiFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Note on/off, controllers, channel pressure and pitch bend; system and meta
// events are left out.  Throws MidiFileError naming the file and the fault.
std::vector<TimedMidi> readMidiFile(const std::filesystem::path& file);

}  // namespace plovex::render
