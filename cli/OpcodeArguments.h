#pragma once
// The names and one-line meanings of the arguments of the module's opcodes,
// in the order they are written, for `plovex info`.  docs/opcodes.md says
// the same at length.

#include <span>
#include <string>
#include <string_view>

namespace plovex::cli {

struct ArgumentDoc {
  const char* name;
  const char* meaning;
};

struct OpcodeDoc {
  const char* name;
  const char* summary;
  std::span<const ArgumentDoc> outputs;
  std::span<const ArgumentDoc> inputs;
};

// The documentation of a module opcode, or nullptr for a name it does not know.
const OpcodeDoc* findOpcodeDoc(std::string_view name);

// How the opcode is written: "a_out = scans(k_amp, k_freq, i_trj, i_id [, interp])".
// Inputs whose type letter is `o` are optional and shown in brackets.
std::string signature(const OpcodeDoc& doc, std::string_view intypes);

}  // namespace plovex::cli
