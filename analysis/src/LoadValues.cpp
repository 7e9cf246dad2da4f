/*
 * Works out what an operand holds as a note starts by walking a program's operations backwards.
 * value() answers constants and note fields itself and passes slots to slot(), which finds the
 * latest earlier write and goes on through arith() or value() with that write as the new limit. An
 * empty result means unknown and travels up the whole chain. The lookups at the end turn such
 * values into tables, and matrix names into text.
 */
#include "LoadValues.h"

#include <plovex/patch/HostCatalog.h>
#include <plovex/patch/NoteFields.h>
#include <plovex/platform/InputFile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plovex::render::detail {
namespace {

// A matrix file larger than this is not read for the check.
constexpr std::uintmax_t kMaxMatrixFileBytes = 64u << 20;

}  // namespace

std::optional<double> Evaluator::value(const Operand& a, std::size_t before, int depth) {
  switch (a.kind) {
    case Operand::Kind::Constant: return a.constant;
    case Operand::Kind::PField:
      usedFields_ = true;
      // Recorded before the null check, so a field counts as read even when there is no note;
      // fields from p32 up set usedFields_ but no bit.
      if (a.pfield >= 0 && a.pfield < 32) fields_ |= 1u << a.pfield;
      if (note_ == nullptr) return std::nullopt;
      return pfieldValue(*note_, prog_.instrNumber, a.pfield);
    case Operand::Kind::Slot: return slot(a.slot, before, depth);
    default: return std::nullopt;
  }
}

// The value the last operation before `before` that writes the slot gives it first.
std::optional<double> Evaluator::slot(int s, std::size_t before, int depth) {
  // Each step looks only at earlier operations, so the recursion ends by itself; this limit bounds
  // its depth, and a longer chain counts as unknown.
  if (depth > 64) return std::nullopt;
  for (std::size_t k = before; k-- > 0;) {
    const Operation& op = prog_.ops[k];
    const std::size_t outs = op.row != nullptr && op.row->outypes != nullptr ? std::strlen(op.row->outypes) : 0;
    const bool writes = std::any_of(op.args.begin(), op.args.begin() + static_cast<std::ptrdiff_t>(std::min(outs, op.args.size())),
                                    [&](const Operand& o) { return o.kind == Operand::Kind::Slot && o.slot == s; });
    if (!writes) continue;
    if (op.opcode == kArithIRow || op.opcode == kArithKRow || op.opcode == kArithARow) return arith(op, k, depth);
    if (op.opcode == kHoldRow) return value(op.args[1], k, depth + 1);
    if ((op.opcode == "line" || op.opcode == "linseg") && op.args.size() > 1) return value(op.args[1], k, depth + 1);
    // Another kind of operation overwrites the slot here, so older writes no longer tell its
    // value.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> Evaluator::arith(const Operation& op, std::size_t at, int depth) {
  const auto a = value(op.args[2], at, depth + 1), b = value(op.args[3], at, depth + 1);
  if (!a || !b) return std::nullopt;
  switch (static_cast<ArithOp>(static_cast<int>(op.args[1].constant))) {
    case ArithOp::Add: return *a + *b;
    case ArithOp::Sub: return *a - *b;
    case ArithOp::Mul: return *a * *b;
    case ArithOp::Div: return *a / *b;
    case ArithOp::Neg: return -*a;
    default: return *a;
  }
}

const PatchTable* tableOf(const Patch& patch, double number) {
  // Checked before the cast, which is undefined for a double outside int; 5.9 then finds table 5.
  if (!std::isfinite(number) || std::fabs(number) > 2147483647.0) return nullptr;
  const int n = static_cast<int>(std::trunc(number));
  for (const auto& t : patch.tables)
    if (t.number == n) return &t;
  return nullptr;
}

std::optional<std::string> matrixTextOf(const Patch& patch, const std::string& name) {
  if (const PatchMatrix* m = patch.findMatrix(name)) return m->text;
  std::filesystem::path path{name};
  if (path.is_relative()) path = patch.baseDir() / path;
  // Opened without waiting and checked on the descriptor that is read.
  InputFile in(path);
  std::string body;
  if (!in.ok() || in.size() > kMaxMatrixFileBytes || !in.readAll(body)) return std::nullopt;
  return body;
}

}  // namespace plovex::render::detail
