#pragma once
// The parsed form of instrument statements: `[out1[, out2] =] opcode(arg, ...)`
// and `name = expression`.

#include <plovex/patch/Patch.h>

#include <string>
#include <vector>

namespace plovex::render {

// A chain such as a + b + c + ... is a tree as deep as it is long, so a tree
// is never copied, and it is freed without recursion.
struct Expr {
  enum class Kind { Number, Name, Text, Binary, Negate };
  Kind kind = Kind::Number;
  double number = 0;  // Number
  std::string text;   // Name: the name; Text: the text
  char op = 0;        // Binary: + - * /
  std::vector<Expr> operands;  // Binary: two; Negate: one
  SourcePos pos;

  Expr() = default;
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  ~Expr();
};

// The children are moved to a list before they go, so no destructor runs
// more than one level deep.
inline Expr::~Expr() {
  if (operands.empty()) return;
  std::vector<Expr> pending = std::move(operands);
  while (!pending.empty()) {
    Expr last = std::move(pending.back());
    pending.pop_back();
    for (Expr& o : last.operands) pending.push_back(std::move(o));
    last.operands.clear();
  }
}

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
