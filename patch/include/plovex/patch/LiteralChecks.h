#pragma once
// What the scanned-synthesis opcodes name by literal values and the patch
// lacks: tables it does not define, matrix files that are not there, reader
// ids that no network of the family registers.  None of these stops the
// render (the module reports its own set-up error at the note's start); at
// load they are warnings, and a run-time report of the statement names the
// ones its text concerns after the module's own words.

#include <plovex/patch/Patch.h>
#include <plovex/patch/Program.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

class LiteralFacts {
 public:
  LiteralFacts(const Patch& patch, const std::vector<Program>& programs);

  // Everything the operation's literals name that the patch lacks, e.g.
  // "table 44 does not exist (i_f of scanu)".  Empty for other opcodes.
  std::vector<std::string> problems(const Operation& op) const;
  // Those of them that a report text of the module concerns, and for a
  // reader whose look-up failed, the network it looked for.
  std::vector<std::string> problemsIn(const Operation& op, std::string_view report) const;

 private:
  struct Problem {
    std::string text;
    std::string_view clue;  // the words of the module's report that concern it
  };
  std::vector<Problem> find(const Operation& op, bool atRunTime) const;

  std::set<long long> tables_;
  std::set<std::string, std::less<>> matrices_;
  std::filesystem::path baseDir_;
  std::set<long long> registered_[2];  // per family, the literal ids >= 0
  bool anyId_[2] = {false, false};     // a network of the family has an id that is not a literal
};

// Adds a warning to `patch` for every problem of every operation, as `facts`
// (built from the same patch and programs) finds them.
void checkLiterals(Patch& patch, const std::vector<Program>& programs, const LiteralFacts& facts);

}  // namespace plovex::render
