/*
 * Traces a report back to its place in the patch: the instrument name picks the program, the
 * opcode number the operation in it. Reports without either, or with a number past the program's
 * end, have no source.
 */
#include <plovex/perform/ReportSources.h>

#include <fmt/format.h>

namespace plovex::render {

ReportSources::ReportSources(const Patch& patch, const std::vector<Program>& programs, const LiteralFacts& literals)
    : file_(patch.displayName), programs_(programs), literals_(literals) {}

std::optional<ReportSources::Source> ReportSources::of(const Report& r) const {
  if (r.opcode < 0 || r.instrument.empty()) return std::nullopt;
  for (const Program& prog : programs_) {
    if (prog.instrument != r.instrument) continue;
    // A note holds its program's operations in order, one opcode each.
    const auto i = static_cast<std::size_t>(r.opcode);
    if (i >= prog.ops.size()) return std::nullopt;
    const Operation& op = prog.ops[i];
    Source s{fmt::format("{}:{}:{}", file_, op.pos.line, op.pos.column), {}};
    // Messages and repeats get the place alone; the other kinds also get what is known of the
    // operation's literals.
    if (r.kind != ReportKind::Message && r.kind != ReportKind::Repeated) s.notes = literals_.problemsIn(op, r.text);
    return s;
  }
  return std::nullopt;
}

}  // namespace plovex::render
