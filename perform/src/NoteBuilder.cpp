/*
 * Turns a checked program into a playable note: it makes one cell for each slot, then adds the
 * operations in program order with their arguments resolved. Operations that name the same slot
 * get the same pointer, which is how the output of one reaches the input of another.
 */
#include <plovex/perform/NoteBuilder.h>

namespace plovex::render {

std::unique_ptr<NoteInstance> buildNote(Engine& engine, const Program& program, const Note& note,
                                        std::vector<PFieldSlot>* pfields) {
  auto instance = std::make_unique<NoteInstance>(engine, program.instrument, note.number, note.start);
  std::vector<double*> slots;
  slots.reserve(program.slots.size());
  for (const auto& s : program.slots) slots.push_back(s.rate == Rate::A ? instance->audio() : instance->value());
  for (const auto& op : program.ops) {
    std::vector<Arg> args;
    args.reserve(op.args.size());
    for (const auto& a : op.args) {
      switch (a.kind) {
        case Operand::Kind::Constant: args.push_back(Arg::of(instance->value(a.constant))); break;
        case Operand::Kind::PField: {
          double* v = instance->value(pfieldValue(note, program.instrNumber, a.pfield));
          // Noted once for each use, so a p-field read by two arguments is listed twice.
          if (pfields != nullptr) pfields->push_back({a.pfield, v});
          args.push_back(Arg::of(v));
          break;
        }
        case Operand::Kind::Slot: args.push_back(Arg::of(slots[static_cast<std::size_t>(a.slot)])); break;
        case Operand::Kind::Text: args.push_back(Arg::str(a.text)); break;
        case Operand::Kind::Omitted: args.push_back(Arg::omitted()); break;
      }
    }
    // One add for each operation, in order: ReportSources::of takes a report's opcode number as an
    // index into program.ops.
    instance->add(*op.row, args);
  }
  return instance;
}

}  // namespace plovex::render
