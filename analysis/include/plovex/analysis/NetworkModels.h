#pragma once
// The networks of a patch that can be analysed before the first sample: a
// scanu or xscanu statement whose tables, matrix and scales are known at
// load (literal or constant table numbers and scales, note fields, or the
// value a control input starts with: a k-variable set from such values or
// the start of a line or linseg).

#include <plovex/analysis/Stability.h>
#include <plovex/patch/Patch.h>
#include <plovex/patch/Program.h>

#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

struct FoundNetwork {
  std::string opcode;  // scanu or xscanu
  std::string instrument;
  SourcePos pos;   // the statement
  int note = 0;    // the first note that gives these values, 0 when no note field counts
  NetworkModel model;
};

// One entry per statement and per distinct set of values its notes give.
std::vector<FoundNetwork> analysableNetworks(const Patch& patch, const std::vector<Program>& programs);

// The links (i, j) that xscanu reads from a matrix text of len masses, read
// as the module reads it (the header, "i j" lines, the stop at the closing
// line or at the first line that is not two numbers); none for a text that
// the module refuses.
std::vector<std::pair<int, int>> readMatrixLinks(std::string_view text, int len, bool& valid);

}  // namespace plovex::render
