#pragma once
// Standard MIDI files (types 0 and 1, with tempo changes) read into the
// channel messages they hold, in time order.  The reader is strict and
// bounded: every length is checked against its chunk, nothing recurses, and
// the work grows with the file (n log k for k tracks).

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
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
// The memory ran out while reading: not the file's fault.
struct MidiOutOfMemory : MidiFileError {
  using MidiFileError::MidiFileError;
};

// No event may come later than a patch may last.
inline constexpr double kMaxMidiSeconds = 86400;
// A MIDI file larger than this is refused before it is read.
inline constexpr std::uintmax_t kMaxMidiFileBytes = std::uintmax_t{64} << 20;

// The messages, and what the reader mended on the way (a track without its
// End-of-Track event, bytes after it), in words for -v.
struct MidiFileContents {
  std::vector<TimedMidi> messages;
  std::vector<std::string> notes;
};

// Note on/off, controllers, channel pressure and pitch bend; program
// changes, key pressure, system and meta events are left out.  Throws MidiFileError
// naming the file, the fault and its byte offset ("out of memory" when it
// runs out).
MidiFileContents loadMidiFile(const std::filesystem::path& file);
std::vector<TimedMidi> readMidiFile(const std::filesystem::path& file);

// The same from bytes already in memory; `name` is the file's name for the
// messages.
MidiFileContents parseMidiFile(std::span<const std::uint8_t> bytes, std::string_view name);

}  // namespace plovex::render
