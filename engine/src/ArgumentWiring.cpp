// NoteInstance::add: an opcode record with its argument slots pointed at the
// note's values, as the row's type letters say.

#include "NoteImpl.h"

#include <fmt/format.h>

#include <cstddef>
#include <string_view>

namespace plovex {
namespace {

// Builds opcode records: an OPDS header followed by one double* slot per type letter, outputs
// before inputs. NoteInstance::add checks the row against the arguments, then lets a Wiring choose
// the pointer for each slot in turn. The finished Op joins the note's list last, so a throw midway
// leaves no half-wired opcode there, though values and texts already made stay with the note.
constexpr std::string_view kOutputLetters = "aki";
constexpr std::string_view kInputLetters = "akiSo";
// xincod_str has one bit per input.
constexpr std::size_t kMaxTextInput = 30;

struct Slot {
  bool output;
  char letter;
  std::size_t index;  // among the outputs or among the inputs, from 0

  std::string describe() const {
    return fmt::format("{} {} ('{}')", output ? "output" : "input", index + 1, letter);
  }
};

class Wiring {
 public:
  Wiring(NoteInstance::Impl& note, std::string_view name, NoteInstance::Impl::Op& op)
      : note_(note), op_(op), name_(name) {}

  [[noreturn]] void fail(const std::string& why) const {
    throw EngineError(fmt::format("{}: {}", name_, why));
  }

  // Must be called in slot order, because omitting_ remembers that an earlier input was left out.
  // With inputs "ioo" and one argument, the first slot gets the caller's pointer, the other two
  // each get a fresh 0, and givenInputs() is 1.
  double* wire(const Slot& slot, const Arg* arg) {
    const Arg::Kind kind = arg != nullptr ? arg->kind : Arg::Kind::Omitted;
    if (kind == Arg::Kind::Omitted) {
      if (slot.output || slot.letter != 'o') fail(slot.describe() + " cannot be omitted");
      omitting_ = true;
      return note_.newValues(1, 0.0);
    }
    if (omitting_) fail(slot.describe() + " follows an omitted input; only trailing inputs may be omitted");
    if (!slot.output) ++givenInputs_;
    if (kind == Arg::Kind::Text) return text(slot, arg->text);
    if (arg->value == nullptr) fail(slot.describe() + " has no value");
    return slot.letter == 'a' ? audio(slot, arg->value) : arg->value;
  }

  int givenInputs() const { return givenInputs_; }

 private:
  double* text(const Slot& slot, const std::string& s) {
    if (slot.output || slot.letter != 'S') fail(slot.describe() + " takes no text");
    if (slot.index > kMaxTextInput) fail(slot.describe() + " is too far along to take text");
    // Text at input index 2 sets bit 4 (1 << 2). The limit of 30 keeps the shift within the
    // positive range of a 32-bit int.
    op_.text.t.xincod_str |= 1 << slot.index;
    note_.texts.push_back(s);
    // The slot carries a char pointer in a double* and the bit set above tells the two apart. It
    // points into the note's own copy, so `texts` must not move its strings when it grows.
    return reinterpret_cast<double*>(note_.texts.back().data());
  }

  // A single note value given for an audio input becomes a constant signal;
  // an audio output needs room for ksmps values.
  double* audio(const Slot& slot, double* value) {
    // A pointer that is not a known single value is taken to lead to ksmps values already.
    // Otherwise *value is read once, here: 0.5 at ksmps 32 becomes 32 values of 0.5.
    if (note_.singleValues.count(value) == 0) return value;
    if (slot.output) fail(slot.describe() + " is an audio signal and needs audio() storage");
    return note_.newValues(static_cast<std::size_t>(note_.ksmps), *value);
  }

  NoteInstance::Impl& note_;
  NoteInstance::Impl::Op& op_;
  std::string_view name_;
  bool omitting_ = false;
  int givenInputs_ = 0;
};

}  // namespace

void* NoteInstance::add(const OENTRY& row, const std::vector<Arg>& args) {
  Impl& n = *impl_;
  const std::string_view name = row.opname != nullptr ? row.opname : "?";
  if (n.state != NoteState::Created)
    throw EngineError(fmt::format("{}: opcodes can be added only before the note starts", name));
  const std::string_view outs = row.outypes != nullptr ? row.outypes : "";
  const std::string_view ins = row.intypes != nullptr ? row.intypes : "";
  const std::size_t total = outs.size() + ins.size();
  if (args.size() > total)
    throw EngineError(fmt::format("{}: {} arguments given, it takes at most {}", name, args.size(), total));
  // Keeps the slot writes below inside the record: with 8-byte pointers, three arguments need
  // sizeof(OPDS) + 24 bytes.
  if (sizeof(OPDS) + total * sizeof(double*) > row.dsblksiz)
    throw EngineError(fmt::format("{}: a record of {} bytes cannot hold its {} arguments", name,
                                  row.dsblksiz, total));

  auto op = std::make_unique<Impl::Op>();
  op->row = row;
  op->record = detail::allocateZeroed(row.dsblksiz, alignof(std::max_align_t));
  if (!op->record) throw EngineError(fmt::format("{}: out of memory for its record", name));

  Wiring wiring(n, name, *op);
  auto** slots = reinterpret_cast<double**>(op->record.get() + sizeof(OPDS));
  for (std::size_t i = 0; i < total; ++i) {
    const bool output = i < outs.size();
    // The index restarts at the inputs: with outputs "a" and inputs "kk", i = 2 is input index 1,
    // letter 'k'.
    const Slot slot{output, output ? outs[i] : ins[i - outs.size()], output ? i : i - outs.size()};
    if ((output ? kOutputLetters : kInputLetters).find(slot.letter) == std::string_view::npos)
      wiring.fail(fmt::format("{} has a type letter this engine does not know", slot.describe()));
    // Arguments missing at the end arrive as null and are treated like explicitly omitted ones.
    slots[i] = wiring.wire(slot, i < args.size() ? &args[i] : nullptr);
  }
  op->text.t.inarg_count = wiring.givenInputs();
  op->text.t.outarg_count = static_cast<int>(outs.size());

  auto* header = reinterpret_cast<OPDS*>(op->record.get());
  // This address stays good after the push_back below, which moves the unique_ptr but not the Op
  // it owns.
  header->optext = &op->text;
  header->insdshead = &n;
  void* record = op->record.get();
  n.ops.push_back(std::move(op));
  return record;
}

}  // namespace plovex
