#pragma once
// Writes small standard MIDI files for the tests: each track's events in
// pulse order, full status bytes, an End-of-Track at the end.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace plovex::live::test {

struct SmfEvent {
  int track = 0;  // 0-based; a type 0 file has track 0 only
  int pulses = 0;
  std::vector<std::uint8_t> bytes;  // a channel message or a meta event (FF ...)
};

inline SmfEvent noteOn(int track, int pulses, int channel, int key, int velocity) {
  return {track, pulses, {static_cast<std::uint8_t>(0x90 | (channel - 1)), static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)}};
}
inline SmfEvent noteOff(int track, int pulses, int channel, int key) {
  return {track, pulses, {static_cast<std::uint8_t>(0x80 | (channel - 1)), static_cast<std::uint8_t>(key), 0}};
}
inline SmfEvent controller(int track, int pulses, int channel, int number, int value) {
  return {track, pulses, {static_cast<std::uint8_t>(0xb0 | (channel - 1)), static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(value)}};
}
// Microseconds per quarter note from this pulse on.
inline SmfEvent tempo(int track, int pulses, int microseconds) {
  return {track, pulses, {0xff, 0x51, 0x03, static_cast<std::uint8_t>(microseconds >> 16), static_cast<std::uint8_t>(microseconds >> 8),
                          static_cast<std::uint8_t>(microseconds)}};
}

// The bytes of a file of `format` (0 or 1) with `ppqn` pulses per quarter note.
std::vector<std::uint8_t> smfBytes(int format, int ppqn, const std::vector<SmfEvent>& events);
// A type 0 file of 96 pulses a quarter note around one track's raw bytes
// (at most 255), written as they are: for damaged and hand-made tracks.
std::vector<std::uint8_t> oneTrackBytes(const std::vector<std::uint8_t>& body);
// The same written to `file`; false when the events do not fit the format
// or writing fails.
bool writeSmf(const std::filesystem::path& file, int format, int ppqn, const std::vector<SmfEvent>& events);

}  // namespace plovex::live::test
