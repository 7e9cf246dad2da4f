#pragma once
// Makes the note instance of a checked instrument for one note: storage for
// its variables and constants, and one opcode instance per operation.

#include <plovex/engine/NoteInstance.h>
#include <plovex/patch/NoteFields.h>
#include <plovex/patch/Patch.h>
#include <plovex/patch/Program.h>

#include <memory>
#include <vector>

namespace plovex::render {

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
