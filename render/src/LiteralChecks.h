#pragma once
// Checks made at load on what the scanned-synthesis opcodes name by literal
// values: tables that the patch does not define, matrix files that are not
// there, and reader ids that no network of the family registers.  None of
// these stops the render (the module reports its own set-up error at the
// note's start); they are warnings, and the run-time reports of a statement
// name the same things after the module's own text.

#include <plovex/render/Patch.h>
#include <plovex/render/Program.h>

#include <string>
#include <vector>

namespace plovex::render {

// What the literal arguments of one operation name that the patch lacks,
// e.g. "table 44 does not exist (i_f of scanu)".  Empty for other opcodes.
std::vector<std::string> missingLiterals(const Operation& op, const Patch& patch);

// Adds a warning to `patch` for every operation's missing literals and every
// reader whose literal id no network of its family in the patch registers.
void checkLiterals(Patch& patch, const std::vector<Program>& programs);

}  // namespace plovex::render
