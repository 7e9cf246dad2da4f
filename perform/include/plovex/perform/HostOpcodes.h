#pragma once
// The engine's own opcodes that patches use besides the module's: out, line,
// linseg, oscil, noise, soundin, and the hidden rows of the checker (hold,
// arithmetic).  They reach the renderer through the engine's user data, a
// RenderBus.

#include <plovex/patch/Patch.h>
#include <plovex/perform/MidiInput.h>
#include <plovex/plovex.h>

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

// Sound files soundin has read, by the name the patch gives, for a run that
// sets notes up on an audio thread: they are read while the run prepares
// (sealed = false) and only looked up after it.
struct SoundCache {
  std::map<std::string, std::vector<double>, std::less<>> files;  // the first channel
  bool sealed = false;
};

// The current values of the patch's [[param]] controls, read by param():
// names in file order, values in the patch's units.  The run loop moves the
// values between periods.
struct ParamBank {
  std::vector<std::string> names;
  std::vector<double> values;
};

// A bank holding every [[param]] of `patch` at its default.
ParamBank paramBankOf(const Patch& patch);

struct TouchInput;

// The note-off of the note being set up or performed, as the run loop
// tells it, and what its release envelopes need after it.
struct NoteRelease {
  bool released = false;  // the note-off has come: release segments run from this period on
  double tail = 0;        // seconds the longest release envelope runs after the note-off
};

// What the engine's own opcodes share with the run loop.
struct RenderBus {
  int channels = 1;
  int ksmps = 32;
  std::vector<double> samples;  // channel after channel, ksmps values each
  // Audio arriving from outside (JACK inputs, an input file): the front end
  // fills `inputs` before each period, channel after channel, ksmps values each.
  int inputChannels = 0;
  std::vector<double> inputs;
  const MidiInput* midi = nullptr;  // live MIDI input; none: controllers read 0, bend at rest
  SoundCache* sounds = nullptr;     // none: soundin reads its file at every set-up
  ParamBank params;                 // what param() reads
  NoteRelease* note = nullptr;      // the note in hand; none: envelopes never release
  const TouchInput* touch = nullptr;  // a live page's pointer; none: touch reads 0, 0

  RenderBus(int channels, int ksmps, int inputChannels = 0);
  void clear();
  double* channel(int c) { return samples.data() + static_cast<std::size_t>(c) * ksmps; }
  double* input(int c) { return inputs.data() + static_cast<std::size_t>(c) * ksmps; }
};

// Every row, for Engine::appendOpcodes.
std::span<const OENTRY> hostOpcodeRows();

// The rows among hostOpcodeRows() that a name stands for: the rows of an
// engine opcode (line: line.k and line.a, ...) or a hidden row by its own
// name; none for any other name.  For checking without an engine.
std::vector<const OENTRY*> hostRowsFor(std::string_view name);

// The MIDI input opcodes (LiveOpcodes.cpp): midicc, midibend, midipress,
// and param, which reads a [[param]] control.

// and touch, the pointer on a live page.
std::span<const OENTRY> liveOpcodeRows();

// The filters (DcBlock.cpp): dcblock.
std::span<const OENTRY> filterOpcodeRows();

// The envelopes that release at the note-off (Envelopes.cpp): linsegr, adsr.
std::span<const OENTRY> envelopeOpcodeRows();

// Resonant filters (Biquad.cpp): lowpass, bandpass.
std::span<const OENTRY> biquadOpcodeRows();

// Place and room (Space.cpp): outpan, delay, reverb.
std::span<const OENTRY> spaceOpcodeRows();

// Conversions (Conversions.cpp): ampdb, dbamp, notehz.
std::span<const OENTRY> conversionOpcodeRows();

// The audio input (AudioIn.cpp): in.
std::span<const OENTRY> inputOpcodeRows();

// A soundin row's functions live apart (SoundIn.cpp).
int soundinInit(PLOVEX* plovex, void* rec);
int soundinPerf(PLOVEX* plovex, void* rec);
std::uint16_t soundinRecordSize();

}  // namespace plovex::render
