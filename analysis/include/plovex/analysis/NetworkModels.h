#pragma once
// The networks of a patch that can be analysed before the first sample: a
// scanu or xscanu statement whose tables, matrix and scales are known at
// load (literal or constant table numbers and scales, note fields, or the
// value a control input starts with: a k-variable set from such values or
// the start of a line or linseg).

#include <plovex/analysis/Stability.h>
#include <plovex/patch/Patch.h>
#include <plovex/patch/Program.h>

#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

struct FoundNetwork {
  std::string opcode;  // scanu or xscanu
  std::string instrument;
  SourcePos pos;   // the statement
  int note = 0;    // the first note that gives these values, 0 when no note field counts
  // For an instrument played from [midi]: the first key and velocity that
  // give these values (-1 when none of their fields counts or no MIDI plays it).
  int midiKey = -1, midiVelocity = -1;
  bool fromMidi = false;
  NetworkModel model;
};

// A MIDI-played instrument whose statement takes more distinct values than
// this from its notes' fields has this many of them checked, spread evenly
// over the keys and velocities from the first to the last.
inline constexpr std::size_t kMidiValuesChecked = 24;
// Of a network with more springs and masses than this, 3 (the first, the
// middle and the last).
inline constexpr std::size_t kMidiLargeNetwork = 20000;

// One entry per statement and per distinct set of values its notes give:
// the [[note]] entries, and for an instrument that [midi] plays, the values
// of every key (p4 its frequency, p6 its number), velocity (p5, 1/127 ... 1),
// channel (p7) and voice (p8) it can take.
std::vector<FoundNetwork> analysableNetworks(const Patch& patch, const std::vector<Program>& programs);

// The links (i, j) that xscanu reads from a matrix text of len masses, read
// as the module reads it (the header, "i j" lines, the stop at the closing
// line or at the first line that is not two numbers); none for a text that
// the module refuses.
std::vector<std::pair<int, int>> readMatrixLinks(std::string_view text, int len, bool& valid);

}  // namespace plovex::render
