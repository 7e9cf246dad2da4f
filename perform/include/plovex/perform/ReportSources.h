#pragma once
// The statement behind each report of a render: the place in the patch of
// the opcode whose call made it, and for an error, what the statement's
// literals name that the patch lacks and the report concerns.

#include <plovex/patch/LiteralChecks.h>

#include <plovex/engine/Reports.h>
#include <plovex/patch/Patch.h>
#include <plovex/patch/Program.h>

#include <optional>
#include <string>
#include <vector>

namespace plovex::render {

class ReportSources {
 public:
  // Keeps `programs` and `literals` by reference: they must outlive this.
  ReportSources(const Patch& patch, const std::vector<Program>& programs, const LiteralFacts& literals);

  struct Source {
    std::string place;               // "file:line:col"
    std::vector<std::string> notes;  // e.g. "table 44 does not exist (i_f of scanu)"
  };
  // None for a report made outside an opcode's call.
  std::optional<Source> of(const Report& r) const;

 private:
  std::string file_;
  const std::vector<Program>& programs_;
  const LiteralFacts& literals_;
};

}  // namespace plovex::render
