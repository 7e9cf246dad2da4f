#pragma once
// A patch as read from its file: options, function tables (already built by
// their generators), instruments with their statement text, and notes.
// Every part keeps the place in the file it came from, for error messages.

#include <plovex/patch/Topology.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

// A place in a text file: line and column, both counted from 1.
struct SourcePos {
  int line = 0;
  int column = 0;
  friend bool operator==(const SourcePos&, const SourcePos&) = default;
};

// Something in a patch that does not stop it from rendering but is likely a
// mistake.  Printed as "file:line:col: warning: text"; under --strict it ends
// the render before anything is rendered.
struct PatchWarning {
  std::string file;  // names the file in messages, as PatchError does
  SourcePos pos;
  std::string text;
};

struct PatchOptions {
  double sampleRate = 44100.0;
  int ksmps = 32;
  int channels = 1;
  std::optional<double> duration;  // seconds; default: the end of the last note
  int inputs = 0;                  // audio channels arriving from outside (in)
};

// The most audio input channels a patch may ask for.
inline constexpr int kMaxInputs = 8;

struct PatchTable {
  int number = 0;
  SourcePos pos;
  std::vector<double> values;
  std::optional<ShapeArgs> shape;  // the spring table of a shape (gen = ring, grid, ...)
};

// A connection matrix made by a shape generator ([matrix.NAME]): an xscanu
// statement that names it reads this text as it would a matrix file.
struct PatchMatrix {
  std::string name;
  SourcePos pos;
  int masses = 0;
  std::string text;
  ShapeArgs shape;
};

struct Instrument {
  std::string name;
  int number = 0;  // 1.. in file order; the value of p1
  SourcePos pos;   // its [instr.<name>] header
  std::string code;
  // Where each byte of `code` sits in the patch file (one entry per byte and
  // one for the end of the text).
  std::vector<SourcePos> codePos;
};

struct Note {
  int number = 0;  // 1.. in the order of the [[note]] entries
  std::string instrument;
  SourcePos pos;       // the note's table
  SourcePos instrPos;  // its `instr` value
  double start = 0.0;
  double duration = 0.0;
  std::vector<double> fields;  // p4, p5, ...
};

// Which MIDI channels start notes of which instrument.  A MIDI note gives its
// instrument p4 = frequency in Hz (equal temperament, A4 = note 69 = 440 Hz),
// p5 = velocity 0 ... 1, p6 = note number, p7 = channel 1 ... 16, p8 = its
// voice, a number from 1 that no other note sounding at the same time has
// (for network ids); p3 = -1: its length is not known when it starts.  It
// sounds until its note-off and then `release` seconds more.
struct MidiMap {
  std::string instrument;
  SourcePos pos;       // its table
  SourcePos instrPos;  // its `instr` value
  std::array<bool, 16> channels{};  // channels 1..16
  double release = 0.0;              // seconds
  int voices = 16;                   // notes held at once; the oldest is released beyond
};

// A control of the patch that a host, a knob or automation moves
// ([[param]]), read in instruments by `k = param("name")`: a value from min
// to max, `default` until moved.  A MIDI controller `cc` (on any channel)
// moves it across its range; `smooth` seconds (0: none) let the value glide
// to a new one, once per control period.
struct PatchParam {
  std::string name;
  SourcePos pos;
  double min = 0.0;
  double max = 1.0;
  double def = 0.0;
  std::string unit;
  int cc = -1;  // -1: no controller
  double smooth = 0.0;
};

// The most [[param]] entries a patch declares: a plug-in shows a fixed bank
// of this many controls.
inline constexpr int kMaxParams = 16;

// The p-fields a MIDI note fills.
inline constexpr int kMidiHighestPField = 8;

struct Patch {
  std::filesystem::path file;  // as given
  std::string displayName;     // how error messages name the file
  PatchOptions options;
  std::vector<PatchTable> tables;
  std::vector<PatchMatrix> matrices;
  std::vector<Instrument> instruments;  // in file order
  std::vector<Note> notes;              // in file order
  // Found while loading and checking, in the order found.
  std::vector<PatchWarning> warnings;
  std::vector<MidiMap> midi;            // the [midi] section: empty when the patch has none
  // The table files read at load, as opened (the patch's folder applied).
  std::vector<std::filesystem::path> dataFiles;
  std::vector<PatchParam> params;       // the [[param]] entries, in file order

  // The index of the [[param]] of that name; -1 when there is none.
  int findParam(std::string_view name) const;

  std::filesystem::path baseDir() const;
  const Instrument* findInstrument(const std::string& name) const;
  // Adds a warning about a place in this patch file.
  void warn(SourcePos pos, std::string text);
  const PatchMatrix* findMatrix(std::string_view name) const;
};

}  // namespace plovex::render
