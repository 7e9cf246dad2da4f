/*
 * Checks the literal table numbers, file names and network ids given to the scan opcodes listed in
 * shapes(). LiteralFacts first gathers what the patch defines and which networks its programs
 * register; find() then holds one operation against those sets. problems() returns whatever find()
 * reports, while problemsIn() keeps the problems whose clue words occur in a report from the
 * module. Operands whose value is not known here are passed over, so a missing message does not
 * prove that an operand is right.
 */
#include <plovex/patch/LiteralChecks.h>
#include <plovex/platform/ShownText.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <optional>

namespace plovex::render {
namespace {

// The values index registered_ and anyId_, so they must stay valid positions in both.
enum Family { kDense = 0, kExtended = 1 };

// An input of one of the module's opcodes that names a table (or, for the
// extended network's matrix, a file when given a text), with the words of
// the module's set-up report about it.
struct TableInput {
  int index;  // among the inputs
  const char* name;
  const char* clue;
};

struct OpcodeShape {
  std::string_view name;
  Family family;
  bool network;  // registers under its id, or writes table -id
  // Counted from 0 among the inputs, as TableInput::index is.
  int idInput;
  std::vector<TableInput> tables;
};

// The module says "ifninit" of the hammer's table and "ifnnit" of the copied
// shape; both are i_init.
const std::vector<TableInput> kNetworkTables = {{0, "i_init", "nit ftable"}, {2, "i_v", "ifnvel"},    {3, "i_m", "ifnmass"},
                                                {4, "i_f", "ifnstiff"}, {5, "i_c", "ifncentr"}, {6, "i_d", "ifndamp"}};
const std::vector<TableInput> kScannerTables = {{2, "i_trj", "ifntraj"}};

// shapeOf() hands out pointers into this vector, so it must not change once built.
const std::vector<OpcodeShape>& shapes() {
  static const std::vector<OpcodeShape> all = {
      {"scanu", kDense, true, 17, kNetworkTables},      {"xscanu", kExtended, true, 17, kNetworkTables},
      {"scans", kDense, false, 3, kScannerTables},      {"xscans", kExtended, false, 3, kScannerTables},
      {"xscanmap", kExtended, false, 0, {}},            {"xscansmap", kExtended, false, 2, {}},
  };
  return all;
}

// Null means there is nothing to check: no opcode row, no name, or an opcode that is not listed.
const OpcodeShape* shapeOf(const Operation& op) {
  if (op.row == nullptr || op.row->opname == nullptr) return nullptr;
  for (const auto& s : shapes())
    if (s.name == op.row->opname) return &s;
  return nullptr;
}

// The operand of input `i`, or none when it is not given.
const Operand* inputOf(const Operation& op, int i) {
  // The arguments hold the outputs first, one for each character of outypes, then the inputs. With
  // one output, input 3 is args[4].
  const std::size_t outputs = op.row->outypes != nullptr ? std::strlen(op.row->outypes) : 0;
  const std::size_t at = outputs + static_cast<std::size_t>(i);
  return at < op.args.size() ? &op.args[at] : nullptr;
}

// The int the module makes of a number: truncated toward zero.
std::optional<long long> truncated(double v) {
  // Casting a double that does not fit is undefined, so NaN, infinities and magnitudes past
  // 2147483647 give none; -3.9 gives -3.
  if (!std::isfinite(v) || std::fabs(v) > 2147483647.0) return std::nullopt;
  return static_cast<long long>(std::trunc(v));
}

// None covers three cases alike: the id is not given, is not a constant, or does not fit an int.
std::optional<long long> literalId(const Operation& op, const OpcodeShape& shape) {
  const Operand* id = inputOf(op, shape.idInput);
  if (id == nullptr || id->kind != Operand::Kind::Constant) return std::nullopt;
  return truncated(id->constant);
}

std::string_view familyNetwork(Family f) { return f == kDense ? "scanu" : "xscanu"; }

}  // namespace

LiteralFacts::LiteralFacts(const Patch& patch, const std::vector<Program>& programs) : baseDir_(patch.baseDir()) {
  for (const auto& t : patch.tables) tables_.insert(t.number);
  for (const auto& m : patch.matrices) matrices_.insert(m.name);
  for (const Program& prog : programs)
    for (const Operation& op : prog.ops) {
      // The programs are gone through in full before any check, because one program may read a
      // network that another registers.
      const OpcodeShape* shape = shapeOf(op);
      if (shape == nullptr || !shape->network) continue;
      if (const auto id = literalId(op, *shape)) {
        // A negative id writes a table instead of registering a network.
        if (*id >= 0) registered_[shape->family].insert(*id);
      } else {
        // This network could turn out to have any id, so find() can no longer say that an id of
        // this family is never registered.
        anyId_[shape->family] = true;
      }
    }
}

std::vector<LiteralFacts::Problem> LiteralFacts::find(const Operation& op, bool atRunTime) const {
  std::vector<Problem> found;
  const OpcodeShape* shape = shapeOf(op);
  if (shape == nullptr) return found;
  for (const TableInput& t : shape->tables) {
    const Operand* a = inputOf(op, t.index);
    if (a == nullptr) continue;
    if (a->kind == Operand::Kind::Text) {
      if (matrices_.count(a->text) > 0) continue;  // a [matrix.NAME] of the patch
      std::filesystem::path path{a->text};
      if (path.is_relative()) path = baseDir_ / path;
      // With the error code, a path that cannot be examined counts as missing instead of throwing.
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec))
        found.push_back({fmt::format("file '{}' does not exist ({} of {})", shownPath(a->text), t.name, shape->name), "cannot load"});
      continue;
    }
    if (a->kind != Operand::Kind::Constant) continue;
    // A negative initial shape names the hammer's table by its size.
    const double value = t.index == 0 ? std::fabs(a->constant) : a->constant;
    const auto n = truncated(value);
    // The fraction is dropped before the lookup, so 2.9 finds table 2. A value that does not fit
    // is reported as it was written.
    if (n && tables_.count(*n) > 0) continue;
    const std::string number = n ? std::to_string(*n) : fmt::format("{}", value);
    found.push_back({fmt::format("table {} does not exist ({} of {})", number, t.name, shape->name), t.clue});
  }
  const auto id = literalId(op, *shape);
  if (!id) return found;
  if (shape->network) {
    // An id of -5 needs table 5 to exist; an id of 0 or more has nothing to look up.
    if (*id < 0 && tables_.count(-*id) == 0)
      found.push_back({fmt::format("table {} does not exist (the output table of {} with id {})", -*id, shape->name, *id),
                       "invalid id table"});
    return found;
  }
  // Registered nowhere is certain before a run. Registered too late can only be suspected once the
  // module has complained, hence atRunTime.
  if (!anyId_[shape->family] && registered_[shape->family].count(*id) == 0) {
    found.push_back({fmt::format("{} reads network {}, which no {} in the patch registers", shape->name, *id,
                                 familyNetwork(shape->family)),
                     "scan synthesis"});
  } else if (atRunTime) {
    found.push_back({fmt::format("{} reads network {}, which no {} had registered when this note started", shape->name,
                                 *id, familyNetwork(shape->family)),
                     "scan synthesis"});
  }
  return found;
}

std::vector<std::string> LiteralFacts::problems(const Operation& op) const {
  std::vector<std::string> texts;
  for (auto& p : find(op, false)) texts.push_back(std::move(p.text));
  return texts;
}

std::vector<std::string> LiteralFacts::problemsIn(const Operation& op, std::string_view report) const {
  std::vector<std::string> texts;
  // The clue must occur in the report, so that a suspicion does not explain an unrelated failure.
  for (auto& p : find(op, true))
    if (report.find(p.clue) != std::string_view::npos) texts.push_back(std::move(p.text));
  return texts;
}

void checkLiterals(Patch& patch, const std::vector<Program>& programs, const LiteralFacts& facts) {
  for (const Program& prog : programs)
    for (const Operation& op : prog.ops)
      for (auto& text : facts.problems(op)) patch.warn(op.pos, std::move(text));
}

}  // namespace plovex::render
