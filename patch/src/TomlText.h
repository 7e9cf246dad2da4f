#pragma once
// Places of the characters of a TOML string value in its file, so that a
// mistake inside an instrument's code can be shown where it is written.

#include <plovex/patch/Patch.h>

#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

// Byte offset of (line, column) in text, columns counted in characters
// (UTF-8 code points) from 1; text.size() when beyond the end.
std::size_t offsetOf(std::string_view text, SourcePos pos);

// The place of the byte at `offset` in text.
SourcePos positionOf(std::string_view text, std::size_t offset);

// Reads the string literal that starts at `pos` in the file text (any of the
// four TOML forms) and gives the place of every byte of its value, plus one
// entry for the end.  When the literal read does not give `expected` (the
// value the TOML parser found), every byte is placed at `pos`.
std::vector<SourcePos> mapStringLiteral(std::string_view fileText, SourcePos pos, std::string_view expected);

}  // namespace plovex::render
