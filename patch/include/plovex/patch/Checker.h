#pragma once
// Checks the statements of an instrument against the registered opcode rows
// and turns them into a Program.  Throws PatchError at the first mistake:
// unknown opcode, wrong number or kind of arguments (by the rows' type
// letters), outputs that do not match, a variable used before it is assigned.

#include <plovex/patch/Program.h>
#include <plovex/patch/Statement.h>
#include <plovex/plovex.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

struct CheckContext {
  std::string file;  // names the patch in messages
  int channels = 1;
  // The registered rows that an opcode name may stand for (several for the
  // engine's own opcodes), or none.  Also asked for the hidden rows.
  std::function<std::vector<const OENTRY*>(std::string_view)> rows;
};

Program checkInstrument(const Instrument& instr, const std::vector<Statement>& statements, const CheckContext& ctx);

// The rate a variable name stands for by its first letter, or nothing.
std::optional<Rate> variableRate(std::string_view name);
// The p-field number of a name such as "p4", or 0.
int pfieldNumber(std::string_view name);

}  // namespace plovex::render
