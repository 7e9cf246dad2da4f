#pragma once
// A checked instrument: the opcode rows to instantiate for each note, in
// order, with every argument resolved to a constant, a note field, a variable
// slot or a text.  Hidden operations (arithmetic, holding a control value for
// an audio input) stand before the statement that uses them.

#include <plovex/patch/Patch.h>
#include <plovex/plovex.h>

#include <string>
#include <vector>

namespace plovex::render {

enum class Rate { I, K, A };

struct Operand {
  enum class Kind { Constant, PField, Slot, Text, Omitted };
  Kind kind = Kind::Omitted;
  double constant = 0;  // Constant
  int pfield = 0;       // PField: 1-based
  int slot = -1;        // Slot: index into Program::slots
  std::string text;     // Text

  static Operand number(double v) { return {Kind::Constant, v, 0, -1, {}}; }
  static Operand field(int p) { return {Kind::PField, 0, p, -1, {}}; }
  static Operand variable(int s) { return {Kind::Slot, 0, 0, s, {}}; }
  static Operand str(std::string t) { return {Kind::Text, 0, 0, -1, std::move(t)}; }
  static Operand omitted() { return {}; }
};

struct Operation {
  const OENTRY* row = nullptr;
  std::vector<Operand> args;  // outputs first, then inputs
  std::string opcode;         // the name the patch used (or the hidden row's)
  SourcePos pos;
};

struct Slot {
  std::string name;  // empty for hidden temporaries
  Rate rate = Rate::I;
};

struct Program {
  std::string instrument;
  int instrNumber = 0;
  std::vector<Slot> slots;
  std::vector<Operation> ops;
  int highestPField = 3;  // the highest p-field the code reads (at least p3)
  SourcePos highestPFieldPos;
};

}  // namespace plovex::render
