/*
 * Collects the networks whose inputs are known at load, as models for the stability check. For
 * each scanu or xscanu statement, analysableNetworks() runs inputsOf() over the instrument's notes
 * and over the notes that MIDI could start, folds equal inputs together and hands each distinct
 * set to modelOf(). That builds the tables, scales and spring lists, using readMatrixLinks() for a
 * matrix text. Whatever is unknown or does not fit yields no model, so the statement is left out
 * for those values.
 */
#include <plovex/analysis/NetworkModels.h>

#include "LoadValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>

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
  // Works on an index and shortens s only on success, so a failed read leaves both s and out as
  // they were.
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  long long mag = 0;
  // Capped at 2^31 after every digit, so a number of any length cannot overflow mag. The cap is
  // one above the int maximum so that −2147483648 is still reached exactly.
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

std::optional<Inputs> inputsOf(const Program& prog, std::size_t at, const Note* note, bool& usedFields, unsigned* fields = nullptr) {
  Evaluator e(prog, note);
  // Writes the field mask from its destructor, so the caller gets it on the early returns too. It
  // is declared after e and therefore destroyed while e still exists.
  struct Report {
    Evaluator& e;
    unsigned* out;
    ~Report() {
      if (out != nullptr) *out = e.fields();
    }
  } report{e, fields};
  const Operation& op = prog.ops[at];
  Inputs in;
  // One place per input number, 0 to 10; the places that are not read stay 0 and so never make two
  // sets differ.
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
  // From seconds to samples: a rate input of 0.01 at 44100 Hz is an update period of 441.
  n.rate = x[kRate] * patch.options.sampleRate;
  n.isExtended = extended;
  n.springs.resize(static_cast<std::size_t>(n.len));
  const auto len = static_cast<std::size_t>(n.len);
  if (!extended || in.matrix.empty()) {
    const PatchTable* f = tableOf(patch, x[kSprings]);
    if (f == nullptr || f->values.size() < len * len) return std::nullopt;
    // Row i holds the pulls on mass i: with 10 masses, the pull of mass 3 on mass 2 is value 23.
    // The diagonal and zeros give no spring.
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
  // Can be tested after the loop because a refused text returns no links, so the loop has added
  // nothing.
  if (!valid) return std::nullopt;
  for (auto& row : n.springs) {
    // A link listed twice in the text is still one spring. unique() removes only neighbours that
    // are equal, hence the sort.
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
  // The tag has 8 characters, so index 8 is the line feed (9 to skip) or a carriage return before
  // it (10 to skip).
  text.remove_prefix(text[8] == '\n' ? 9 : 10);
  while (!text.empty()) {
    if (startsWith(text, "</MATRIX>\n") || startsWith(text, "</MATRIX>\r\n")) break;
    std::string_view num = text;
    int i = 0, j = 0;
    // Reads from a copy, since text must stay at the entry's start for the line search below. A
    // number may be followed by a line break: "0\n1 2\n" gives (0, 1) and then, from the second
    // line, (1, 2).
    if (!readInt(num, i) || !readInt(num, j)) break;
    // A link to a mass outside the network is dropped, but reading goes on with the next line.
    if (i >= 0 && i < len && j >= 0 && j < len) out.emplace_back(i, j);
    const auto lf = text.find('\n');  // the next line after the entry's start
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
  return out;
}

namespace {

double keyFrequency(int key) { return 440.0 * std::exp2((key - 69) / 12.0); }

// The notes a [midi] entry can start: every key, velocity, channel and voice,
// but only along the fields that the statement reads.
std::vector<std::tuple<Note, int, int>> midiNotes(const MidiMap& m, unsigned fields) {
  const auto uses = [&](int p) { return (fields >> p & 1u) != 0; };
  // A field that the statement does not read is held at one value (key 60, velocity 127, the first
  // open channel, voice 1). Otherwise the product of all four would be built for nothing: a
  // statement that reads only p5 needs 127 notes, not 128 times as many for the keys.
  std::vector<int> keys, velocities, channels, voices;
  for (int k = 0; k < 128; ++k)
    if (uses(4) || uses(6) || k == 60) keys.push_back(k);
  for (int v = 1; v < 128; ++v)
    if (uses(5) || v == 127) velocities.push_back(v);
  for (int c = 0; c < 16; ++c)
    if (m.channels[static_cast<std::size_t>(c)] && (uses(7) || channels.empty())) channels.push_back(c + 1);
  if (channels.empty()) channels.push_back(1);
  for (int v = 1; v <= std::max(1, m.voices); ++v)
    if (uses(8) || v == 1) voices.push_back(v);
  std::vector<std::tuple<Note, int, int>> out;
  for (int k : keys)
    for (int vel : velocities)
      for (int c : channels)
        for (int voice : voices) {
          Note n;
          n.instrument = m.instrument;
          n.duration = -1;  // a held note's length is not known when it starts
          // The order is that of the p-fields from p4 on. Key 69 at velocity 127 on the first
          // channel and voice gives 440, 1, 69, 1, 1.
          n.fields = {keyFrequency(k), vel / 127.0, static_cast<double>(k), static_cast<double>(c), static_cast<double>(voice)};
          out.emplace_back(std::move(n), k, vel);
        }
  return out;
}

}  // namespace

std::vector<FoundNetwork> analysableNetworks(const Patch& patch, const std::vector<Program>& programs) {
  std::vector<FoundNetwork> out;
  for (const Program& prog : programs)
    for (std::size_t k = 0; k < prog.ops.size(); ++k) {
      const Operation& op = prog.ops[k];
      const std::string name = op.row != nullptr && op.row->opname != nullptr ? op.row->opname : "";
      if (name != "scanu" && name != "xscanu") continue;
      // Adds nothing when no model can be built, so the callers compare out.size() before and
      // after to learn whether there is a new entry to complete.
      const auto add = [&](const Inputs& in, FoundNetwork f) {
        if (auto model = modelOf(patch, name == "xscanu", in)) {
          f.model = std::move(*model);
          out.push_back(std::move(f));
        }
      };
      // The distinct values, with the first note that gives them and the
      // longest of the notes that do.
      std::map<Inputs, std::pair<int, double>> seen;
      for (const Note& note : patch.notes) {
        if (note.instrument != prog.instrument) continue;
        bool usedFields = false;
        const auto in = inputsOf(prog, k, &note, usedFields);
        if (!in) break;
        // emplace() leaves an existing entry alone, so the first note's number stays while the
        // duration grows: notes 1 (2 s) and 3 (5 s) with equal values become one entry for note 1
        // with 5 s.
        auto [it, fresh] = seen.emplace(*in, std::pair{usedFields ? note.number : 0, note.duration});
        it->second.second = std::max(it->second.second, note.duration);
        if (!usedFields) break;  // the same for every note
      }
      for (const auto& [in, first] : seen) {
        FoundNetwork f;
        f.opcode = name, f.instrument = prog.instrument, f.pos = op.pos, f.note = first.first;
        const std::size_t at = out.size();
        add(in, f);
        if (out.size() > at) out.back().model.seconds = first.second;
      }
      for (const MidiMap& m : patch.midi) {
        if (m.instrument != prog.instrument) continue;
        // Which fields the statement reads, from a note whose every field is 0.
        unsigned fields = 0;
        Note probe;
        probe.fields.assign(kMidiHighestPField - 3, 0.0);
        bool probed = false;
        // Run only for the mask; the inputs themselves are dropped.
        inputsOf(prog, k, &probe, probed, &fields);
        // The list keeps the values in the order of keys, then velocities, which the even spread
        // below depends on; the map only tells whether a set has been met.
        std::vector<std::pair<Inputs, std::pair<int, int>>> distinct;
        std::map<Inputs, bool> known;
        for (const auto& [note, key, velocity] : midiNotes(m, fields)) {
          bool usedFields = false;
          const auto in = inputsOf(prog, k, &note, usedFields);
          if (!in) break;
          if (known.emplace(*in, true).second) distinct.emplace_back(*in, usedFields ? std::pair{key, velocity} : std::pair{-1, -1});
        }
        const std::size_t total = distinct.size();
        std::size_t shown = std::min(total, kMidiValuesChecked);
        for (std::size_t s = 0; s < shown; ++s) {
          // Integer steps from the first to the last: 24 picks of 128 values take 0, 5, 11 and so
          // on up to 127. A single pick is set apart because it would divide by 0.
          const std::size_t i = shown == 1 ? 0 : s * (total - 1) / (shown - 1);
          FoundNetwork f;
          f.opcode = name, f.instrument = prog.instrument, f.pos = op.pos;
          f.fromMidi = true;
          f.midiKey = distinct[i].second.first;
          f.midiVelocity = distinct[i].second.second;
          const std::size_t at = out.size();
          add(distinct[i].first, f);
          if (out.size() == at) continue;
          out.back().model.seconds = kHeldNoteSecondsDefault;
          // A large network takes most of a second to judge: its first,
          // middle and last values only.
          std::size_t springs = 0;
          for (const auto& row : out.back().model.springs) springs += row.size();
          // Tested only at the first pick, before other indices are worked out: with shown at 3,
          // the remaining two of 128 values become 63 and 127.
          if (s == 0 && springs + static_cast<std::size_t>(out.back().model.len) > kMidiLargeNetwork && shown > 3) {
            shown = 3;
          }
        }
      }
    }
  return out;
}

}  // namespace plovex::render
