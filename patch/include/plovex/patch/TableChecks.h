#pragma once
// Load-time checks of the tables the scanned-synthesis opcodes take by
// literal number, against the network's mass table: a table of the wrong
// length or a trajectory past the network would fail the module's set-up at
// the note's start, with words that name no table; here each is a warning
// with its place, the table, its length and the length expected.  And the
// staircase: a network updated more often than once per control period whose
// scanner reads it only once per period.  And an in() of a channel the patch
// does not take.

#include <plovex/patch/Patch.h>
#include <plovex/patch/Program.h>

#include <vector>

namespace plovex::render {

// Adds the warnings to `patch`; reads patch.tables, so call it before they
// move to the engine.
void checkTableSizes(Patch& patch, const std::vector<Program>& programs);

}  // namespace plovex::render
