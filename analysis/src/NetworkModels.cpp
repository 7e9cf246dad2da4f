#include <plovex/analysis/NetworkModels.h>

#include "LoadValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace plovex::render {
namespace {

using detail::Evaluator;
using detail::matrixTextOf;
using detail::tableOf;

// Inputs of scanu and xscanu that the check reads.
enum Input { kRate = 1, kMass = 3, kSprings = 4, kCentring = 5, kDamping = 6, kKm = 7, kKf = 8, kKc = 9, kKd = 10 };

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool startsWith(std::string_view s, std::string_view lit) { return s.substr(0, lit.size()) == lit; }

// "%d": white space, a sign, digits; saturated at the int range.
bool readInt(std::string_view& s, int& out) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  long long mag = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) mag = std::min<long long>(mag * 10 + (s[i] - '0'), 2147483648LL);
  const long long v = negative ? -mag : mag;
  out = static_cast<int>(std::clamp<long long>(v, -2147483648LL, 2147483647LL));
  s.remove_prefix(i);
  return true;
}

// What a statement's inputs give for one note; nothing when any is unknown.
struct Inputs {
  std::vector<double> numbers;  // by Input, the matrix input as 0 when a text
  std::string matrix;           // the text of xscanu's matrix input, when one
  bool operator<(const Inputs& o) const { return std::tie(numbers, matrix) < std::tie(o.numbers, o.matrix); }
};

std::optional<Inputs> inputsOf(const Program& prog, std::size_t at, const Note* note, bool& usedFields) {
  Evaluator e(prog, note);
  const Operation& op = prog.ops[at];
  Inputs in;
  in.numbers.assign(kKd + 1, 0.0);
  for (int i : {kRate, kMass, kSprings, kCentring, kDamping, kKm, kKf, kKc, kKd}) {
    if (static_cast<std::size_t>(i) >= op.args.size()) return std::nullopt;
    const Operand& a = op.args[static_cast<std::size_t>(i)];
    if (i == kSprings && a.kind == Operand::Kind::Text) {
      in.matrix = a.text;
      continue;
    }
    const auto v = e.value(a, at);
    if (!v) return std::nullopt;
    in.numbers[static_cast<std::size_t>(i)] = *v;
  }
  usedFields = e.usedFields();
  return in;
}

std::optional<NetworkModel> modelOf(const Patch& patch, bool extended, const Inputs& in) {
  const auto& x = in.numbers;
  const PatchTable* m = tableOf(patch, x[kMass]);
  const PatchTable* c = tableOf(patch, x[kCentring]);
  const PatchTable* d = tableOf(patch, x[kDamping]);
  if (m == nullptr || c == nullptr || d == nullptr || c->values.size() != m->values.size() || d->values.size() != m->values.size())
    return std::nullopt;  // the module refuses these at set-up, with its own message
  NetworkModel n;
  n.len = static_cast<int>(m->values.size());
  n.m = m->values, n.c = c->values, n.d = d->values;
  n.km = x[kKm], n.kf = x[kKf], n.kc = x[kKc], n.kd = x[kKd];
  n.sampleRate = patch.options.sampleRate;
  n.rate = x[kRate] * patch.options.sampleRate;
  n.isExtended = extended;
  n.springs.resize(static_cast<std::size_t>(n.len));
  const auto len = static_cast<std::size_t>(n.len);
  if (!extended || in.matrix.empty()) {
    const PatchTable* f = tableOf(patch, x[kSprings]);
    if (f == nullptr || f->values.size() < len * len) return std::nullopt;
    for (std::size_t i = 0; i < len; ++i)
      for (std::size_t j = 0; j < len; ++j) {
        // An extended network built from a table joins every pair.
        const double v = extended ? 1.0 : f->values[i * len + j];
        if (i != j && v != 0) n.springs[i].emplace_back(static_cast<int>(j), v);
      }
    return n;
  }
  const auto text = matrixTextOf(patch, in.matrix);
  if (!text) return std::nullopt;
  bool valid = false;
  for (const auto& [i, j] : readMatrixLinks(*text, n.len, valid))
    if (i != j) n.springs[static_cast<std::size_t>(i)].emplace_back(j, 1.0);
  if (!valid) return std::nullopt;
  for (auto& row : n.springs) {
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
  }
  return n;
}

}  // namespace

std::vector<std::pair<int, int>> readMatrixLinks(std::string_view text, int len, bool& valid) {
  std::vector<std::pair<int, int>> out;
  valid = startsWith(text, "<MATRIX>\n") || startsWith(text, "<MATRIX>\r\n");
  if (!valid) return out;
  text.remove_prefix(text[8] == '\n' ? 9 : 10);
  while (!text.empty()) {
    if (startsWith(text, "</MATRIX>\n") || startsWith(text, "</MATRIX>\r\n")) break;
    std::string_view num = text;
    int i = 0, j = 0;
    if (!readInt(num, i) || !readInt(num, j)) break;
    if (i >= 0 && i < len && j >= 0 && j < len) out.emplace_back(i, j);
    const auto lf = text.find('\n');  // the next line after the entry's start
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
  return out;
}

std::vector<FoundNetwork> analysableNetworks(const Patch& patch, const std::vector<Program>& programs) {
  std::vector<FoundNetwork> out;
  for (const Program& prog : programs)
    for (std::size_t k = 0; k < prog.ops.size(); ++k) {
      const Operation& op = prog.ops[k];
      const std::string name = op.row != nullptr && op.row->opname != nullptr ? op.row->opname : "";
      if (name != "scanu" && name != "xscanu") continue;
      std::map<Inputs, int> seen;  // the distinct values, with the first note that gives them
      for (const Note& note : patch.notes) {
        if (note.instrument != prog.instrument) continue;
        bool usedFields = false;
        const auto in = inputsOf(prog, k, &note, usedFields);
        if (!in) break;
        seen.emplace(*in, usedFields ? note.number : 0);
        if (!usedFields) break;  // the same for every note
      }
      for (const auto& [in, note] : seen)
        if (auto model = modelOf(patch, name == "xscanu", in)) out.push_back({name, prog.instrument, op.pos, note, std::move(*model)});
    }
  return out;
}

}  // namespace plovex::render
