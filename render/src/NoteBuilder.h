#pragma once
// Makes the note instance of a checked instrument for one note: storage for
// its variables and constants, and one opcode instance per operation.

#include <plovex/engine/NoteInstance.h>
#include <plovex/render/Patch.h>
#include <plovex/render/Program.h>

#include <memory>
#include <vector>

namespace plovex::render {

// The value of p-field `p` (1-based) of a note of instrument number `instr`;
// 0 beyond the note's fields.
double pfieldValue(const Note& note, int instr, int p);

// A value that a p-field was copied into (p: 1-based), so that a reused
// note can be given new fields.
struct PFieldSlot {
  int p;
  double* value;
};

// `pfields`, when given, receives every value that holds a p-field.
std::unique_ptr<NoteInstance> buildNote(Engine& engine, const Program& program, const Note& note,
                                        std::vector<PFieldSlot>* pfields = nullptr);

}  // namespace plovex::render
