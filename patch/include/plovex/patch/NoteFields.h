#pragma once
// The p-fields of a note as an instrument reads them: p1 the instrument, p2
// the start, p3 the duration, p4 on the note's own fields.

#include <plovex/patch/Patch.h>

namespace plovex::render {

// The value of p-field `p` (1-based) of a note of instrument number `instr`;
// 0 beyond the note's fields.
double pfieldValue(const Note& note, int instr, int p);

}  // namespace plovex::render
