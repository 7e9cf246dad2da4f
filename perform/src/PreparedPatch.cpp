/*
 * Brings a patch and an engine together: opcodes are loaded, the instruments parsed and checked
 * against them, and the tables and matrices handed over. setUpEngine runs these steps in the order
 * they depend on each other. showEveryNetwork and tablesOf serve the time after it, the first by
 * changing the checked programs, the second by reading tables back from the engine.
 */
#include <plovex/perform/PreparedPatch.h>

#include <plovex/analysis/NetworkDrawing.h>

#include <plovex/patch/LiteralChecks.h>

#include <plovex/analysis/NetworkReports.h>
#include <plovex/patch/Checker.h>
#include <plovex/patch/HostCatalog.h>
#include <plovex/patch/Parser.h>
#include <plovex/patch/PatchError.h>
#include <plovex/patch/TableChecks.h>
#include <plovex/perform/HostOpcodes.h>

#include <fmt/format.h>

namespace plovex::render {

std::vector<Program> checkPatch(const Patch& patch, const Engine& engine) {
  CheckContext ctx;
  ctx.file = patch.displayName;
  ctx.channels = patch.options.channels;
  // A host opcode may stand for several engine rows, any other name for the row of that name.
  // Names the engine does not know add nothing, so the list may be empty.
  ctx.rows = [&engine](std::string_view name) {
    std::vector<const OENTRY*> out;
    const auto host = hostRowNames(name);
    if (host.empty()) {
      if (const OENTRY* row = engine.findOpcode(name)) out.push_back(row);
      return out;
    }
    for (auto rowName : host)
      if (const OENTRY* row = engine.findOpcode(rowName)) out.push_back(row);
    return out;
  };
  std::vector<Program> programs;
  for (const auto& instr : patch.instruments) programs.push_back(checkInstrument(instr, parseInstrument(instr, ctx.file), ctx));
  for (const auto& note : patch.notes) {
    const Instrument* instr = patch.findInstrument(note.instrument);
    // Programs stand in the order of patch.instruments and numbers count from 1, so instrument 1
    // has programs[0].
    const Program& prog = programs[static_cast<std::size_t>(instr->number - 1)];
    // A note always gives p1 to p3; its list adds the rest. Two values there give p1 to p5, and an
    // instrument that reads p6 is refused.
    const int given = 3 + static_cast<int>(note.fields.size());
    if (prog.highestPField > given)
      throw PatchError(ctx.file, prog.highestPFieldPos,
                       fmt::format("instrument '{}' reads p{}, but note {} (line {}) gives p1 to p{}: add values to its p = [...]",
                                   instr->name, prog.highestPField, note.number, note.pos.line, given));
  }
  // MIDI notes have no list to extend, so the limit is the same for each of them.
  for (const auto& m : patch.midi) {
    const Instrument* instr = patch.findInstrument(m.instrument);
    const Program& prog = programs[static_cast<std::size_t>(instr->number - 1)];
    if (prog.highestPField > kMidiHighestPField)
      throw PatchError(ctx.file, prog.highestPFieldPos,
                       fmt::format("instrument '{}' reads p{}, but a MIDI note (line {}) gives p1 to p{}", instr->name,
                                   prog.highestPField, m.pos.line, kMidiHighestPField));
  }
  return programs;
}

void setUpEngine(Engine& engine, PreparedPatch& prepared, const std::filesystem::path& module) {
  // The rows must be in the engine before checkPatch, which looks up each opcode there.
  engine.appendOpcodes(hostOpcodeRows());
  engine.loadModule(module);
  prepared.programs = checkPatch(prepared.patch, engine);
  checkLiterals(prepared.patch, prepared.programs, prepared.literals.emplace(prepared.patch, prepared.programs));
  checkTableSizes(prepared.patch, prepared.programs);  // these two read the tables: before they move to the engine
  checkNetworks(prepared.patch, prepared.programs);
  // The values are given away here; later readers get them through tablesOf.
  for (auto& t : prepared.patch.tables) engine.setTable(t.number, std::move(t.values));
  for (const auto& m : prepared.patch.matrices) engine.provideFile(m.name, m.text);
}

// Switches on the display argument of each scanu and xscanu, whatever the patch gave. It changes
// the programs, so it acts only on notes built afterwards.
void showEveryNetwork(PreparedPatch& prepared) {
  for (Program& prog : prepared.programs)
    for (Operation& op : prog.ops) {
      const std::string_view name = op.row != nullptr && op.row->opname != nullptr ? op.row->opname : "";
      // An operation with too few arguments to reach the display input is left as it is.
      if ((name == "scanu" || name == "xscanu") && op.args.size() > kNetworkDisplayInput)
        op.args[kNetworkDisplayInput] = Operand::number(1);
    }
}

// The function keeps a reference to the engine, and its spans view the engine's own tables, so
// neither may be used after the engine is gone. Numbers below 1, unknown tables and empty ones
// give an empty span.
TableValues tablesOf(Engine& engine) {
  return [&engine](int number) -> std::span<const double> {
    const FUNC* f = number > 0 ? engine.findTable(number) : nullptr;
    return f != nullptr && f->flen > 0 ? std::span<const double>(f->ftable, static_cast<std::size_t>(f->flen)) : std::span<const double>{};
  };
}

}  // namespace plovex::render
