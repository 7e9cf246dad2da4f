#pragma once
// Makes the note instance of a checked instrument for one note: storage for
// its variables and constants, and one opcode instance per operation.

#include <plovex/engine/NoteInstance.h>
#include <plovex/render/Patch.h>
#include <plovex/render/Program.h>

#include <memory>

namespace plovex::render {

// The value of p-field `p` (1-based) of a note of instrument number `instr`;
// 0 beyond the note's fields.
double pfieldValue(const Note& note, int instr, int p);

std::unique_ptr<NoteInstance> buildNote(Engine& engine, const Program& program, const Note& note);

}  // namespace plovex::render
