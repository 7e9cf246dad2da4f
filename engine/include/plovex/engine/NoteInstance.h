#pragma once
// A note instance: the opcodes of one instrument for one note, their records,
// argument storage and instance memory.  The engine calls set-up once when
// the note starts and the performance functions once per control period.

#include <plovex/plovex.h>
#include <plovex/engine/Engine.h>

#include <memory>
#include <string>
#include <vector>

namespace plovex {

// One argument of an opcode statement, as given to NoteInstance::add.
struct Arg {
  enum class Kind { Value, Text, Omitted };
  Kind kind = Kind::Omitted;
  double* value = nullptr;  // Value: one value (i, k, o) or ksmps values (a)
  std::string text;         // Text: for S inputs

  static Arg of(double* v) { return Arg{Kind::Value, v, {}}; }
  static Arg str(std::string s) { return Arg{Kind::Text, nullptr, std::move(s)}; }
  static Arg omitted() { return Arg{}; }
};

enum class NoteState { Created, Performing, Failed, Stopped, Ended };

class NoteInstance {
 public:
  // noteNumber and startTime name the note in reports.
  NoteInstance(Engine& engine, std::string instrument, int noteNumber, double startTime);
  // Ends the note if it has not ended: runs the end notices, frees records
  // and instance memory.
  ~NoteInstance();
  NoteInstance(const NoteInstance&) = delete;
  NoteInstance& operator=(const NoteInstance&) = delete;

  // Storage whose address stays fixed for the note's life, zero-filled:
  // one value, or ksmps values for an audio signal.
  double* value(double initial = 0.0);
  double* audio();

  // Adds an opcode instance: outputs first, then inputs, as the row's type
  // letters say.  Checks the count and kinds (text only for S, omission only
  // for o and trailing), allocates the record zero-filled at dsblksiz bytes
  // (aligned for any field), points the slots at the values (an omitted o at
  // a 0 owned by the note, a text with its xincod_str bit set).  Throws
  // EngineError when the arguments do not fit the row.  Returns the record.
  void* add(const OENTRY& row, const std::vector<Arg>& args);

  // Runs every set-up function in order.  On the first failure (non-zero
  // status or an InitError report) the note is Failed and never performs.
  // Returns true when the note will perform.  A Die propagates RunAborted.
  bool init();

  // One control period: for each opcode in order its control-rate function
  // then its audio-rate function.  A PerfError stops the note (Stopped).
  // Returns true while the note goes on.  A Die propagates RunAborted.
  bool perform();

  // Ends the note now: end notices run, memory is freed.  Idempotent.
  void end();

  // ---- Reuse, for starting notes on an audio thread ----
  // Once every opcode is added: keeps a copy of the records as wired and of
  // the values, and reserves `instanceBytes` of instance memory, from which
  // AuxAlloc then serves set-up (the system allocator only when it is too
  // small).  The note's records stay when it ends.
  void prepareForReuse(std::size_t instanceBytes);
  // An ended note prepared for reuse becomes a new note: the records and
  // values as they were when prepared, the reserved memory free again (a
  // note prepared but never started only takes the number and time).
  // Allocates nothing (the engine must have room for it among its live
  // notes: Engine::reserveNotes).  False for any other note.
  bool restart(int noteNumber, double startTime);
  // Off the audio thread, for a note that is not performing: a larger
  // reserve of instance memory.
  void growReserve(std::size_t instanceBytes);
  // Instance memory reserved, the most that one set-up used (for a note not
  // prepared for reuse: all the instance memory it was given), and whether
  // a set-up needed more than was reserved.
  std::size_t reservedBytes() const;
  std::size_t peakBytes() const;
  bool overflowed() const;

  NoteState state() const;
  const std::string& instrument() const;
  int noteNumber() const;
  double startTime() const;
  // Record of the i-th opcode added (for tests).
  void* record(std::size_t i) const;
  std::size_t size() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plovex
