#pragma once
// The engine's own opcodes as patch code names them.  One name may stand for
// several registered rows (a control-rate and an audio-rate `line`, `out` with
// one or two inputs); the checker picks the row whose outputs and inputs fit.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

// Registered names of the rows behind an opcode name of patch code; empty
// when the name is not one of the engine's own opcodes.
std::vector<std::string_view> hostRowNames(std::string_view opcode);

// Rows the checker inserts itself.
inline constexpr std::string_view kHoldRow = "$hold";        // k value held for an audio input
inline constexpr std::string_view kArithIRow = "$arith.i";   // set-up arithmetic
inline constexpr std::string_view kArithKRow = "$arith.k";   // control-rate arithmetic
inline constexpr std::string_view kArithARow = "$arith.a";   // audio-rate arithmetic

// Codes of the arithmetic rows' first input.
enum class ArithOp { Add = 0, Sub = 1, Mul = 2, Div = 3, Neg = 4, Copy = 5 };

// Rules of the engine's own opcodes beyond their type letters; the text of
// the mistake, or nothing.  `inputs` is the number of inputs given.
std::optional<std::string> hostArgumentRule(std::string_view opcode, int inputs, int channels);

// Rules on a constant input (counted from 0) of the engine's own opcodes,
// such as a time that must not be negative; the text of the mistake, or
// nothing.
std::optional<std::string> hostValueRule(std::string_view opcode, int input, int inputs, double value);

// The frequency of a note name in equal temperament, A4 = 440 Hz ("C4",
// "F#3", "Bb-1"; octaves -1 to 9), or nothing.
std::optional<double> noteFrequency(std::string_view name);

// Rules on a text input of the engine's own opcodes (a note name); the text
// of the mistake, or nothing.
std::optional<std::string> hostTextRule(std::string_view opcode, std::string_view text);

// The largest number of segments of linseg.
inline constexpr int kMaxLinsegSegments = 31;

}  // namespace plovex::render
