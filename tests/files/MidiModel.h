#pragma once
// A plain second reading of standard MIDI files, written from the format
// alone and for clarity, not speed: every event of every track is listed
// with its pulse, all are sorted, and each time is summed from the start of
// the tempo map.  The tests hold the reader to it.

#include <plovex/perform/MidiFile.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace plovex::render::test {

// The channel messages the reader hands on (note off/on, controllers,
// channel pressure, pitch bend), or nothing when the file breaks the format
// or has an event past kMaxMidiSeconds.
std::optional<std::vector<TimedMidi>> modelRead(const std::vector<std::uint8_t>& file);

}  // namespace plovex::render::test
