#include "LiteralChecks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

namespace plovex::render {
namespace {

enum class Family { Dense, Extended };

// An input of one of the module's opcodes that names a table (or, for the
// extended network's matrix, a file when given a text).
struct TableInput {
  int index;         // among the inputs
  const char* name;  // the argument's name in messages
};

struct OpcodeShape {
  std::string_view name;
  Family family;
  bool network;                      // registers under its id, or writes table -id
  int idInput;                       // the input holding the id
  std::vector<TableInput> tables;    // inputs read as table numbers
};

const std::vector<OpcodeShape>& shapes() {
  static const std::vector<OpcodeShape> all = {
      {"scanu", Family::Dense, true, 17, {{0, "i_init"}, {2, "i_v"}, {3, "i_m"}, {4, "i_f"}, {5, "i_c"}, {6, "i_d"}}},
      {"xscanu", Family::Extended, true, 17, {{0, "i_init"}, {2, "i_v"}, {3, "i_m"}, {4, "i_f"}, {5, "i_c"}, {6, "i_d"}}},
      {"scans", Family::Dense, false, 3, {{2, "i_trj"}}},
      {"xscans", Family::Extended, false, 3, {{2, "i_trj"}}},
      {"xscanmap", Family::Extended, false, 0, {}},
      {"xscansmap", Family::Extended, false, 2, {}},
  };
  return all;
}

const OpcodeShape* shapeOf(const Operation& op) {
  if (op.row == nullptr || op.row->opname == nullptr) return nullptr;
  for (const auto& s : shapes())
    if (s.name == op.row->opname) return &s;
  return nullptr;
}

// The operand of input `i`, or none when it is not given.
const Operand* inputOf(const Operation& op, int i) {
  const std::size_t outputs = op.row->outypes != nullptr ? std::strlen(op.row->outypes) : 0;
  const std::size_t at = outputs + static_cast<std::size_t>(i);
  return at < op.args.size() ? &op.args[at] : nullptr;
}

// The value the module makes of a number it converts to an int: toward zero.
std::optional<long long> truncated(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 2147483647.0) return std::nullopt;
  return static_cast<long long>(std::trunc(v));
}

bool hasTable(const Patch& patch, long long number) {
  return std::any_of(patch.tables.begin(), patch.tables.end(), [number](const PatchTable& t) { return t.number == number; });
}

std::string missingTable(double value, const char* input, std::string_view opcode) {
  const auto n = truncated(value);
  const std::string which = n ? fmt::format("table {}", *n) : fmt::format("table {}", value);
  return fmt::format("{} does not exist ({} of {})", which, input, opcode);
}

// A literal id: the value of the id input when it is a constant.
std::optional<long long> literalId(const Operation& op, const OpcodeShape& shape) {
  const Operand* id = inputOf(op, shape.idInput);
  if (id == nullptr || id->kind != Operand::Kind::Constant) return std::nullopt;
  return truncated(id->constant);
}

bool fileExists(const Patch& patch, const std::string& name) {
  std::filesystem::path path{name};
  if (path.is_relative()) path = patch.baseDir() / path;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::vector<std::string> missingLiterals(const Operation& op, const Patch& patch) {
  std::vector<std::string> found;
  const OpcodeShape* shape = shapeOf(op);
  if (shape == nullptr) return found;
  for (const TableInput& t : shape->tables) {
    const Operand* a = inputOf(op, t.index);
    if (a == nullptr) continue;
    if (a->kind == Operand::Kind::Text) {
      if (!fileExists(patch, a->text))
        found.push_back(fmt::format("file '{}' does not exist ({} of {})", a->text, t.name, shape->name));
      continue;
    }
    if (a->kind != Operand::Kind::Constant) continue;
    // A negative initial shape names the hammer's table by its size.
    const double value = t.index == 0 ? std::fabs(a->constant) : a->constant;
    const auto n = truncated(value);
    if (!n || !hasTable(patch, *n)) found.push_back(missingTable(value, t.name, shape->name));
  }
  if (shape->network) {
    const auto id = literalId(op, *shape);
    if (id && *id < 0 && !hasTable(patch, -*id))
      found.push_back(fmt::format("table {} does not exist (the output table of {} with id {})", -*id, shape->name, *id));
  }
  return found;
}

void checkLiterals(Patch& patch, const std::vector<Program>& programs) {
  // The ids that each family's networks may register; a network whose id is
  // not a literal may register any.
  std::vector<long long> registered[2];
  bool anyId[2] = {false, false};
  for (const Program& prog : programs)
    for (const Operation& op : prog.ops) {
      const OpcodeShape* shape = shapeOf(op);
      if (shape == nullptr || !shape->network) continue;
      const auto f = static_cast<std::size_t>(shape->family);
      if (const auto id = literalId(op, *shape)) {
        if (*id >= 0) registered[f].push_back(*id);
      } else {
        anyId[f] = true;
      }
    }
  for (const Program& prog : programs)
    for (const Operation& op : prog.ops) {
      for (auto& text : missingLiterals(op, patch)) patch.warn(op.pos, std::move(text));
      const OpcodeShape* shape = shapeOf(op);
      if (shape == nullptr || shape->network) continue;
      const auto f = static_cast<std::size_t>(shape->family);
      const auto id = literalId(op, *shape);
      if (!id || anyId[f] || std::count(registered[f].begin(), registered[f].end(), *id) > 0) continue;
      patch.warn(op.pos, fmt::format("{} reads network {}, which no {} in the patch registers", shape->name, *id,
                                     shape->family == Family::Dense ? "scanu" : "xscanu"));
    }
}

}  // namespace plovex::render
