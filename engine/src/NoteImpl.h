#pragma once
// The state of one note instance: its opcodes with their records, the values
// its arguments point at, its instance memory and its end notices.

#include "EngineImpl.h"
#include "Memory.h"

#include <plovex/engine/NoteInstance.h>

#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plovex {

struct NoteInstance::Impl {
  struct Op {
    OENTRY row{};
    OPTXT text{};
    detail::Block record;
  };
  struct EndNotice {
    PLOVEX_END_NOTICE notice;
    void* userdata;
  };

  Impl(Engine::Impl& e, std::string instr, int number, double start)
      : engine(&e), instrument(std::move(instr)), noteNumber(number), startTime(start) {}

  double* newValues(std::size_t count, double initial);
  bool ownsRecord(const void* record) const;
  // Instance memory for `aux`, replacing the block it held.  False without
  // memory.
  bool auxAlloc(std::size_t nbytes, AUXCH& aux);
  // Ends the note: runs the end notices in registration order, then frees
  // records and instance memory and leaves the engine's live notes.  Every
  // notice runs even when one aborts the run, whose exception is then
  // returned.  Only for a note that has not ended.
  std::exception_ptr finish() noexcept;

  Engine::Impl* engine;  // null exactly when the note has ended (Ended)
  std::string instrument;
  int noteNumber;
  double startTime;
  int ksmps = 1;
  NoteState state = NoteState::Created;

  std::vector<std::unique_ptr<Op>> ops;
  std::vector<std::unique_ptr<double[]>> values;
  std::vector<std::size_t> valueCounts;  // of each block of `values`
  std::unordered_set<const double*> singleValues;  // from value(): one value each
  std::deque<std::string> texts;
  std::unordered_map<void*, detail::Block> aux;
  std::vector<EndNotice> notices;

  // A note prepared for reuse (NoteInstance::prepareForReuse): its records
  // stay when it ends, and restart() puts back the records as wired and the
  // values as first given, so that starting it again allocates nothing.
  struct Reuse {
    Engine::Impl* engine = nullptr;
    std::vector<std::byte> records;  // every record as wired, one after another
    std::vector<double> values;      // every value block, one after another
    detail::Block memory;            // reserved instance memory
    std::size_t reserved = 0;
    std::size_t used = 0;
    std::size_t peak = 0;            // the most one set-up used
    bool overflowed = false;         // a set-up needed more than was reserved
  };
  std::unique_ptr<Reuse> reuse;
  std::size_t auxBytes = 0;  // instance memory given so far (not reserved)
  // Instance memory cut from the reserve; false when it is too small.
  bool reservedAlloc(std::size_t nbytes, AUXCH& aux);

  // Set by the error services while an opcode of this note runs.
  bool initFailed = false;
  bool stopRequested = false;
  bool lateInitInCall = false;
  // The opcode being called (its index in ops), -1 between calls.
  int currentOp = -1;
};

}  // namespace plovex
