/*
 * Warns about tables whose sizes or values do not fit the scan opcodes that use them, and about
 * input channels out of range. A first pass over the programs records the networks by family and
 * id; a second matches scanners to them, so a scanner may stand in a program before its network.
 * The update rate check runs last, since it needs to know which networks have readers. Only
 * operands that are literal constants are checked, and findings go to the patch as warnings.
 */
#include <plovex/patch/TableChecks.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <optional>

namespace plovex::render {
namespace {

// Inputs of scanu and xscanu, counted from 0.
constexpr std::size_t kInit = 0, kRate = 1, kVel = 2, kMass = 3, kSprings = 4, kCentre = 5, kDamp = 6, kId = 17;
// Inputs of scans and xscans.
constexpr std::size_t kTrajectory = 2, kReadId = 3;

// What the later checks need of a network: masses is the length of its mass table and massTable
// that table's number. The pointers lead into the program list, which must not change while the
// checks run.
struct Network {
  const Program* prog = nullptr;
  const Operation* op = nullptr;
  long long masses = 0;
  int massTable = 0;
};

// One output per letter of outypes, and 0 when the opcode row or its type string is missing.
std::size_t outputsOf(const Operation& op) {
  return op.row != nullptr && op.row->outypes != nullptr ? std::strlen(op.row->outypes) : 0;
}

// args holds the outputs first and the inputs after them, so input 2 of an opcode with one output
// is args[3]. A missing or non-constant operand gives nothing, and the callers then skip their
// check.
std::optional<double> literal(const Operation& op, std::size_t input) {
  const std::size_t i = outputsOf(op) + input;
  if (i >= op.args.size() || op.args[i].kind != Operand::Kind::Constant) return std::nullopt;
  return op.args[i].constant;
}

class Checks {
 public:
  Checks(Patch& patch, const std::vector<Program>& programs) : patch_(patch), programs_(programs) {
    // When two tables share a number, the later one is the one checked. The stored pointers hold
    // only as long as patch.tables is not resized.
    for (const auto& t : patch.tables) tables_[t.number] = &t;
  }

  void run() {
    for (const Program& prog : programs_)
      for (const Operation& op : prog.ops)
        if (op.opcode == "scanu" || op.opcode == "xscanu") network(prog, op);
    for (const Program& prog : programs_)
      for (const Operation& op : prog.ops)
        if (op.opcode == "scans" || op.opcode == "xscans") scanner(op);
        else if (op.opcode == "in") input(op);
    staircase();
  }

 private:
  const PatchTable* table(std::optional<double> number) const {
    // NaN and infinity are turned away before the cast to an integer, which is undefined for them.
    // Other numbers are truncated, so 3.7 finds table 3.
    if (!number || !std::isfinite(*number)) return nullptr;
    const auto it = tables_.find(static_cast<long long>(std::trunc(*number)));
    return it != tables_.end() ? it->second : nullptr;
  }

  void network(const Program& prog, const Operation& op) {
    const PatchTable* mass = table(literal(op, kMass));
    // Without a mass table there is no size to compare with. Such a network is not recorded
    // either, so its scanners go unchecked.
    if (mass == nullptr || mass->values.empty()) return;
    const auto n = static_cast<long long>(mass->values.size());
    const auto sameLength = [&](std::size_t input, const char* name) {
      const PatchTable* t = table(literal(op, input));
      if (t == nullptr || static_cast<long long>(t->values.size()) == n) return;
      patch_.warn(op.pos, fmt::format("table {} ({} of {}) has {} values, but the network has {} masses (mass table {}): it "
                                      "needs {} values",
                                      t->number, name, op.opcode, t->values.size(), n, mass->number, n));
    };
    sameLength(kVel, "i_v");
    sameLength(kCentre, "i_c");
    sameLength(kDamp, "i_d");
    const auto init = literal(op, kInit);
    const auto id = literal(op, kId);
    if (init && *init >= 0 && id && *id >= 0) sameLength(kInit, "i_init");
    // The matrix may be longer than needed but not shorter, while the tables above must match
    // exactly: 4 masses need at least 16 values here.
    if (op.opcode == "scanu")
      if (const PatchTable* f = table(literal(op, kSprings)); f != nullptr && static_cast<long long>(f->values.size()) < n * n)
        patch_.warn(op.pos, fmt::format("table {} (i_f of scanu) has {} values, but the network has {} masses (mass table {}): "
                                        "its spring matrix needs {} x {} = {} values",
                                        f->number, f->values.size(), n, mass->number, n, n, n * n));
    if (id) {
      // The first part of the key keeps the families apart, so id 1 of scanu and id 1 of xscanu
      // are two networks. A repeated id replaces the earlier entry, and scanners are then measured
      // against the last one.
      Network& net = networks_[{op.opcode == "scanu" ? 0 : 1, static_cast<long long>(std::trunc(*id))}];
      net = {&prog, &op, n, mass->number};
    }
  }

  void scanner(const Operation& op) {
    const auto id = literal(op, kReadId);
    const PatchTable* trj = table(literal(op, kTrajectory));
    if (!id || trj == nullptr) return;
    const auto it = networks_.find({op.opcode == "scans" ? 0 : 1, static_cast<long long>(std::trunc(*id))});
    if (it == networks_.end()) return;
    // Noted before the values are looked at, so that a bad trajectory does not hide the network
    // from the staircase check.
    readers_.insert(it->first);
    const long long n = it->second.masses;
    for (std::size_t i = 0; i < trj->values.size(); ++i) {
      const double v = trj->values[i];
      // Written as a test for good values so that NaN fails it and is reported. With 128 masses,
      // 127 passes and 128 does not.
      if (v >= 0 && v < static_cast<double>(n)) continue;
      patch_.warn(op.pos, fmt::format("table {} (the trajectory of {}) holds {} at index {}, past network {} of {} masses (mass "
                                      "table {}): a trajectory's values run from 0 to {}",
                                      trj->number, op.opcode, v, i, it->first.second, n, it->second.massTable, n - 1));
      return;
    }
  }

  // An input channel the patch does not take reads 0.
  void input(const Operation& op) {
    const auto c = literal(op, 0);
    const int n = patch_.options.inputs;
    // Channels are whole numbers from 1 to n: with two inputs, in(0), in(1.5) and in(3) are all
    // reported.
    if (!c || (*c >= 1 && *c <= n && *c == std::trunc(*c))) return;
    patch_.warn(op.pos, n == 0 ? fmt::format("in({}) reads an input, but the patch takes none: it reads 0 (set inputs = N in [options])", *c)
                               : fmt::format("in({}) reads no input of the patch's {} (1 to {}): it reads 0", *c, n, n));
  }

  // A scanner reads its network once per control period: a network updated
  // several times within one is heard only at the period's end, a step a
  // period, which buzzes at sr / ksmps.
  void staircase() {
    const PatchOptions& o = patch_.options;
    for (const auto& [key, net] : networks_) {
      if (readers_.count(key) == 0) continue;
      const auto rate = literal(*net.op, kRate);
      if (!rate) continue;
      const double exact = *rate * o.sampleRate;
      // The update period in whole samples, rounded up and at least 1. An i_rate of 0.001 s at
      // 44100 Hz is 44.1, so 45 samples: a ksmps of 64 brings the warning, one of 45 or less does
      // not. The 0 for a product that is not finite skips the check.
      const double samples = std::isfinite(exact) ? std::max(1.0, std::ceil(exact)) : 0.0;
      if (samples == 0 || samples >= o.ksmps) continue;
      patch_.warn(net.op->pos,
                  fmt::format("{} updates network {} every {} sample{} (i_rate {} s), more often than its scanner reads it, once a "
                              "control period of {} samples: the scanner hears a staircase, a buzz at sr / ksmps = {:.6g} Hz; set "
                              "ksmps = {} or less in [options], or i_rate to {:.6g} s or more",
                              net.op->opcode, key.second, samples, samples == 1 ? "" : "s", *rate, o.ksmps,
                              o.sampleRate / o.ksmps, static_cast<long long>(samples), o.ksmps / o.sampleRate));
    }
  }

  Patch& patch_;
  const std::vector<Program>& programs_;
  std::map<long long, const PatchTable*> tables_;
  // Family 0 pairs scanu with scans, family 1 pairs xscanu with xscans.
  std::map<std::pair<int, long long>, Network> networks_;  // (family, id)
  std::set<std::pair<int, long long>> readers_;
};

}  // namespace

void checkTableSizes(Patch& patch, const std::vector<Program>& programs) { Checks(patch, programs).run(); }

}  // namespace plovex::render
