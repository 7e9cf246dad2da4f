/*
 * Turns tokens into statements by recursive descent, one statement a line. A Parser moves one
 * cursor over the tokens: statement() takes the output names, then either an opcode call or an
 * assigned value. Arguments pass through expression(), term(), unary() and primary(), from the
 * loosest binding to the tightest. The first mistake throws a PatchError, so no partial list is
 * returned. The token list must end with an End token, which is what stops run().
 */
#include <plovex/patch/Parser.h>
#include <plovex/patch/PatchError.h>
#include <plovex/platform/ShownText.h>

#include <fmt/format.h>

#include <vector>

namespace plovex::render {
namespace {

class Parser {
 public:
  Parser(const std::vector<Token>& tokens, const std::string& file) : t_(tokens), file_(file) {}

  std::vector<Statement> run() {
    std::vector<Statement> out;
    while (peek().kind != TokenKind::End) {
      if (peek().kind == TokenKind::EndOfLine) {
        ++i_;
        continue;
      }
      out.push_back(statement());
    }
    return out;
  }

 private:
  // Looking past the end gives the last token again, so peek(1) needs no check at the end.
  const Token& peek(std::size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  // The cursor stays on the last token. The reference points into t_ and remains good after the
  // cursor moves on.
  const Token& take() {
    const Token& t = peek();
    if (i_ < t_.size() - 1) ++i_;
    return t;
  }
  [[noreturn]] void expected(std::string what) const {
    throw PatchError(file_, peek().pos, fmt::format("expected {}, found {}", what, describe(peek())));
  }

  Statement statement() {
    Statement s;
    // The second token decides: "a, b = op(1)" and "a = 2" assign, while "op(1)" has a '(' there
    // and does not.
    const bool assigns = peek().kind == TokenKind::Name &&
                         (peek(1).kind == TokenKind::Comma || peek(1).kind == TokenKind::Assign);
    if (assigns) {
      while (true) {
        if (peek().kind != TokenKind::Name) expected("the name of an output");
        const Token& name = take();
        s.outputs.push_back({name.text, name.pos});
        if (peek().kind == TokenKind::Comma) {
          take();
          continue;
        }
        if (peek().kind != TokenKind::Assign) expected("',' or '=' after the output names");
        take();
        break;
      }
    }
    // After '=', a name followed by '(' is an opcode call, so "a = osc(1)" goes on below, while "a
    // = b * 2" is a value and ends here.
    if (assigns && !(peek().kind == TokenKind::Name && peek(1).kind == TokenKind::LParen)) {
      if (peek().kind == TokenKind::EndOfLine || peek().kind == TokenKind::End) expected("an opcode call or a value after '='");
      s.assignsValue = true;
      s.opcodePos = peek().pos;
      s.args.push_back(expression());
      // Checked after the expression, so a mistake in the value is reported first. At least one
      // output was read, so outputs[1] exists here.
      if (s.outputs.size() != 1)
        throw PatchError(file_, s.outputs[1].pos, "a value is assigned to one name only: use an opcode for several outputs");
      // A value has no ')' of its own, so its start stands in for the closing place.
      s.closePos = s.opcodePos;
      if (peek().kind != TokenKind::EndOfLine && peek().kind != TokenKind::End)
        expected("the end of the line after the value (one statement a line)");
      return s;
    }
    if (peek().kind != TokenKind::Name) expected("a statement: [outputs =] opcode(arguments)");
    const Token& op = take();
    s.opcode = op.text;
    s.opcodePos = op.pos;
    if (peek().kind != TokenKind::LParen) expected(fmt::format("'(' after the opcode name '{}'", shownText(op.text)));
    take();
    // An empty list "op()" is accepted; "op(1,)" is not, because primary() finds ')' where an
    // argument must be.
    if (peek().kind != TokenKind::RParen) {
      while (true) {
        s.args.push_back(expression());
        if (peek().kind == TokenKind::Comma) {
          take();
          continue;
        }
        if (peek().kind != TokenKind::RParen) expected("',' or ')' after an argument");
        break;
      }
    }
    // Both ways here leave the cursor on ')', so this takes it.
    s.closePos = take().pos;
    if (peek().kind != TokenKind::EndOfLine && peek().kind != TokenKind::End)
      expected("the end of the line after the statement (one statement a line)");
    return s;
  }

  Expr binary(char op, Expr l, Expr r, SourcePos pos) {
    Expr e;
    e.kind = Expr::Kind::Binary;
    e.op = op;
    e.pos = pos;
    e.operands.push_back(std::move(l));
    e.operands.push_back(std::move(r));
    return e;
  }

  // Operands joined by either of two operators of one precedence, left to right.
  Expr chain(Expr (Parser::*operand)(), TokenKind a, TokenKind b) {
    Expr left = (this->*operand)();
    while (peek().kind == a || peek().kind == b) {
      const Token& op = take();
      // The tree so far becomes the left operand: 8 - 3 - 2 is built as (8 - 3) - 2.
      left = binary(op.text[0], std::move(left), (this->*operand)(), op.pos);
    }
    return left;
  }

  Expr expression() { return chain(&Parser::term, TokenKind::Plus, TokenKind::Minus); }
  Expr term() { return chain(&Parser::unary, TokenKind::Star, TokenKind::Slash); }

  // Entering a '(' or a unary '-': one level deeper, refused past the limit
  // (the parser recurses into parentheses).
  void deeper() {
    if (++depth_ > kMaxExpressionNesting)
      throw PatchError(file_, peek().pos,
                       fmt::format("the expression nests more than {} levels of '(' and unary '-'", kMaxExpressionNesting));
  }

  // Unary minus signs, then the operand; the signs apply innermost first,
  // negating a number in place.  A loop: any number of signs costs no stack.
  Expr unary() {
    std::vector<SourcePos> minus;
    while (peek().kind == TokenKind::Minus) {
      // Counted before the sign is taken, so the error points at the sign that goes too deep.
      deeper();
      minus.push_back(take().pos);
    }
    Expr e = primary();
    for (auto at = minus.rbegin(); at != minus.rend(); ++at) {
      // Folding leaves a plain number for a literal: "--3" becomes -3, then 3. "-(3)" folds too,
      // since primary() returns no node for parentheses.
      if (e.kind == Expr::Kind::Number) {
        e.number = -e.number;
        e.pos = *at;
        continue;
      }
      Expr neg;
      neg.kind = Expr::Kind::Negate;
      neg.pos = *at;
      neg.operands.push_back(std::move(e));
      e = std::move(neg);
    }
    // Given back only after the operand is parsed, so that parentheses inside it count on top of
    // these signs.
    depth_ -= static_cast<int>(minus.size());
    return e;
  }

  Expr primary() {
    Expr e;
    e.pos = peek().pos;
    switch (peek().kind) {
      case TokenKind::Number:
        e.kind = Expr::Kind::Number;
        e.number = take().number;
        return e;
      case TokenKind::Text:
        e.kind = Expr::Kind::Text;
        e.text = take().text;
        return e;
      case TokenKind::Name:
        e.kind = Expr::Kind::Name;
        e.text = take().text;
        if (peek().kind == TokenKind::LParen)
          throw PatchError(file_, e.pos, fmt::format("expected an argument, found a call of '{}': one opcode call a line", shownText(e.text)));
        return e;
      case TokenKind::LParen: {
        deeper();
        take();
        Expr inner = expression();
        if (peek().kind != TokenKind::RParen) expected("')' to close the '('");
        take();
        --depth_;
        // The grouping survives in the shape of the tree, so the parentheses need no node.
        return inner;
      }
      default: expected("an argument (a number, a name, a text or '(')");
    }
  }

  // References, not copies: the tokens and the file name must outlive the parser.
  const std::vector<Token>& t_;
  const std::string& file_;
  std::size_t i_ = 0;
  int depth_ = 0;  // open '(' and unary '-' around the current token
};

}  // namespace

std::vector<Statement> parseStatements(const std::vector<Token>& tokens, const std::string& file) {
  return Parser(tokens, file).run();
}

std::vector<Statement> parseInstrument(const Instrument& instr, const std::string& file) {
  return parseStatements(tokenize(instr.code, instr.codePos, file), file);
}

}  // namespace plovex::render
