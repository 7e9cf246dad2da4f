#pragma once
// The parsed form of instrument statements: `[out1[, out2] =] opcode(arg, ...)`
// and `name = expression`.

#include <plovex/render/Patch.h>

#include <string>
#include <vector>

namespace plovex::render {

struct Expr {
  enum class Kind { Number, Name, Text, Binary, Negate };
  Kind kind = Kind::Number;
  double number = 0;  // Number
  std::string text;   // Name: the name; Text: the text
  char op = 0;        // Binary: + - * /
  std::vector<Expr> operands;  // Binary: two; Negate: one
  SourcePos pos;
};

struct OutputName {
  std::string name;
  SourcePos pos;
};

struct Statement {
  std::vector<OutputName> outputs;
  // `name = expression` (no opcode call): the expression, in args[0].
  bool assignsValue = false;
  std::string opcode;
  SourcePos opcodePos;
  std::vector<Expr> args;
  SourcePos closePos;  // the closing parenthesis
};

}  // namespace plovex::render
