#pragma once
// What a statement's inputs are known to be at load: constants, note fields,
// and the values control variables start with; the tables and matrix texts
// they name.

#include <plovex/patch/Patch.h>
#include <plovex/patch/Program.h>

#include <optional>
#include <string>

namespace plovex::render::detail {

// Values known at load, as a note starts.
class Evaluator {
 public:
  Evaluator(const Program& prog, const Note* note) : prog_(prog), note_(note) {}

  // The value operand `a` of the operation at `before` starts with, if known.
  std::optional<double> value(const Operand& a, std::size_t before, int depth = 0);
  bool usedFields() const { return usedFields_; }
  unsigned fields() const { return fields_; }  // bit p: p-field p was read

 private:
  std::optional<double> slot(int s, std::size_t before, int depth);
  std::optional<double> arith(const Operation& op, std::size_t at, int depth);

  const Program& prog_;
  const Note* note_;
  bool usedFields_ = false;
  unsigned fields_ = 0;
};

// The patch's table of that number (truncated), or nullptr.
const PatchTable* tableOf(const Patch& patch, double number);

// The text of a [matrix.NAME] of the patch or of a matrix file beside it;
// nothing when it cannot be read or is too large to read for a check.
std::optional<std::string> matrixTextOf(const Patch& patch, const std::string& name);

}  // namespace plovex::render::detail
