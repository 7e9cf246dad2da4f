#pragma once
// Tokens of the instrument statement language, each with its place in the
// patch file.

#include <plovex/patch/Patch.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

enum class TokenKind {
  Name,    // opcode, variable or p-field
  Number,  // 1, -0.5 is Minus then Number, 1e-3, .5
  Text,    // "quoted", the quotes removed
  LParen,
  RParen,
  Comma,
  Assign,
  Plus,
  Minus,
  Star,
  Slash,
  EndOfLine,
  End,
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;   // the token as written (Text: without quotes, escapes resolved)
  double number = 0;  // Number
  SourcePos pos;
};

// How a token is named in "expected ..., found ..." messages.
std::string describe(const Token& t);

// Splits the code of one instrument into tokens.  `codePos` gives the place of
// every byte of `code` (and one past the end).  Comments (# to the end of the
// line) are dropped.  Throws PatchError for a character that starts no token
// or a text without its closing quote.
std::vector<Token> tokenize(std::string_view code, std::span<const SourcePos> codePos, const std::string& file);

}  // namespace plovex::render
