#pragma once
// Parses the statements of one instrument.  Throws PatchError with the place
// of the first token that does not fit and what was expected there.

#include <plovex/patch/Lexer.h>
#include <plovex/patch/Statement.h>

#include <string>
#include <vector>

namespace plovex::render {

// How deeply '(' and unary '-' may nest in one expression; deeper is a
// patch error at the token that goes past it.  Chains of one precedence
// (a + b + c ...) are read in a loop and may be of any length.
inline constexpr int kMaxExpressionNesting = 256;

std::vector<Statement> parseStatements(const std::vector<Token>& tokens, const std::string& file);

// Tokenizes and parses an instrument's code.
std::vector<Statement> parseInstrument(const Instrument& instr, const std::string& file);

}  // namespace plovex::render
