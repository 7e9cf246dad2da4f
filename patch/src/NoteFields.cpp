/*
 * Reads a note's p-fields by number: p4 is fields[0], and a field the note does not give is 0.
 */
#include <plovex/patch/NoteFields.h>

#include <cstddef>

namespace plovex::render {

double pfieldValue(const Note& note, int instr, int p) {
  switch (p) {
    case 1: return instr;
    case 2: return note.start;
    case 3: return note.duration;
    default: {
      const auto i = static_cast<std::size_t>(p - 4);
      return p >= 4 && i < note.fields.size() ? note.fields[i] : 0.0;
    }
  }
}

}  // namespace plovex::render
