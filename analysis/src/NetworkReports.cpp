/*
 * Turns stability verdicts on a patch's networks into text, either as warnings on the patch or as
 * a report with a table of modes. Both entry points collect the networks with analysableNetworks
 * and send them through judgeAll, which runs checkStability and keeps the worst of the MIDI
 * variants of one statement. checkNetworks says nothing of networks found stable, while
 * modesReport gives a line to each judged network. The judged entries point into the vector of
 * found networks, so that vector has to outlive them.
 */
#include <plovex/analysis/NetworkReports.h>

#include <plovex/analysis/NetworkModels.h>
#include <plovex/analysis/Stability.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace plovex::render {
namespace {

// Key 0 is a valid MIDI key, so it is a negative midiKey that leaves the key out.
std::string whose(const FoundNetwork& f) {
  std::string s = fmt::format("{} network of {} {}", f.opcode, f.model.len, f.model.len == 1 ? "mass" : "masses");
  if (f.note > 0) s += fmt::format(" (note {})", f.note);
  if (f.midiKey >= 0) s += fmt::format(" (MIDI key {}, velocity {})", f.midiKey, f.midiVelocity);
  return s;
}

// Whole seconds from 10 up, because {:.2g} would print 123 as 1.2e+02; below that 0.034 stays
// 0.034 s.
std::string seconds(double s) { return s >= 10 ? fmt::format("{:.0f} s", s) : fmt::format("{:.2g} s", s); }

std::string verdictWord(const StabilityVerdict& v) {
  switch (v.method) {
    case Method::Practical:
      return v.stable ? fmt::format("stable in a practical check (no growth over {} of updates from random starts)", seconds(v.practicalSeconds))
                      : "grows (practical check)";
    case Method::NotChecked: return "not checked (too large for the check)";
    case Method::Proven: return v.stable ? "stable (proven by the energy bound)" : "unstable";
    // Drift is mentioned only here because it is read off the exact spectrum; the other methods do
    // not find it.
    default: return v.stable ? (v.drifts ? "stable, but it drifts after a push (no centring, no damping)" : "stable") : "unstable";
  }
}

std::string decayText(const ModeFrequency& m) {
  // Answered first: with no restoring force, neither a growth rate nor a decay time describes the
  // mode.
  if (m.free) return m.drifts ? "drifts (no restoring force, no damping)" : "stays where pushed (no restoring force)";
  std::string s;
  if (m.grows) s = fmt::format("grows {:.3g} dB/s", m.growthDbPerSecond);
  else if (m.decaySeconds > 0) s = fmt::format("{:.3g} s", m.decaySeconds);
  else s = "never (undamped)";
  return m.overdamped ? "overdamped, " + s : s;
}

// Modes alike (the two directions of a ring's wave) are listed once.
bool alike(const ModeFrequency& a, const ModeFrequency& b) {
  // The tolerance is relative above 1 and absolute below it: two values near 440 may differ by
  // 4.4e-7, two near 0 by 1e-9.
  const auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)}); };
  return a.overdamped == b.overdamped && a.drifts == b.drifts && a.hasLambda == b.hasLambda && near(a.hz, b.hz) &&
         near(a.radius, b.radius) && (!a.hasLambda || near(a.lambda, b.lambda));
}

}  // namespace

namespace {

struct Judged {
  // Borrowed from the vector given to judgeAll, not owned.
  const FoundNetwork* found;
  StabilityVerdict verdict;
};

// How bad a verdict is, for choosing the worst value a MIDI note can give.
double badness(const StabilityVerdict& v) {
  // A stable growth is at most about 1, so this gives about −1 or less, under an unstable growth:
  // 0.999 becomes −1.001, while an unstable 1.002 stays 1.002.
  if (v.stable) return v.growth - 2;  // of the stable ones, the least damped
  // A practical run finds no largest |z|, so its ratio of late to early motion stands in.
  return v.method == Method::Practical ? v.practicalGrowth : v.growth;
}

// Every network with its verdict; of the values a [midi] entry's notes give
// one statement, only the worst.
std::vector<Judged> judgeAll(const std::vector<FoundNetwork>& found, bool withModes) {
  std::vector<Judged> out;
  for (const FoundNetwork& f : found) {
    StabilityVerdict v = checkStability(f.model, withModes);
    // Only the last kept entry is compared, so the variants of a statement must be neighbours in
    // `found`.
    if (f.fromMidi && !out.empty() && out.back().found->fromMidi && out.back().found->pos == f.pos &&
        out.back().found->instrument == f.instrument) {
      // On a tie the earlier note stays.
      if (badness(v) > badness(out.back().verdict)) out.back() = {&f, std::move(v)};
      continue;
    }
    out.push_back({&f, std::move(v)});
  }
  return out;
}

}  // namespace

void checkNetworks(Patch& patch, const std::vector<Program>& programs) {
  const auto found = analysableNetworks(patch, programs);
  for (const auto& [fp, v] : judgeAll(found, false)) {
    const FoundNetwork& f = *fp;
    // An unchecked network also carries stable = true, so the method has to be tested too or it
    // would be passed over in silence.
    if (v.stable && v.method != Method::NotChecked) continue;
    if (v.method == Method::NotChecked) {
      patch.warn(f.pos, fmt::format("{}: {}", whose(f), v.problems.empty() ? "not checked" : v.problems[0]));
      continue;
    }
    const std::string how = v.method == Method::Practical
                                ? fmt::format("grows by more than 6 dB within {} (a practical check: a run of its update from random starts)",
                                              seconds(v.practicalSeconds))
                                : "is unstable";
    for (std::size_t k = 0; k < v.problems.size(); ++k) {
      std::string text = fmt::format("{} {}: {}", whose(f), how, v.problems[k]);
      // The advice mends all the problems together, so it is added once, to the last warning.
      if (k + 1 == v.problems.size() && !v.advice.empty()) text += "; " + v.advice;
      patch.warn(f.pos, std::move(text));
    }
  }
}

std::string modesReport(const Patch& patch, const std::vector<Program>& programs, int count) {
  std::string out;
  const auto found = analysableNetworks(patch, programs);
  if (found.empty()) return "no network of the patch can be analysed before it runs\n";
  for (const auto& [fp, v] : judgeAll(found, true)) {
    const FoundNetwork& f = *fp;
    const double ups = updatesPerSecond(f.model);
    out += fmt::format("{}:{}:{}: instr {}, {}, {} updates per second: {}\n", patch.displayName, f.pos.line, f.pos.column, f.instrument,
                       whose(f), fmt::format("{:.6g}", ups), verdictWord(v));
    if (!v.stable && !v.advice.empty()) out += fmt::format("  {}\n", v.advice);
    // Modes are filled only from a complete spectrum. Method::None gets no explanation, since no
    // method was run, as for a network that never updates.
    if (v.modes.empty()) {
      if (v.method != Method::None)
        out += fmt::format("  modes not computed: {} masses are too many to find every eigenvalue of the update in the check's time\n",
                           f.model.len);
      continue;
    }
    out += fmt::format("  {:>4}  {:>12}  {:>12}  {}\n", "mode", "lambda", "Hz", "decay to -60 dB");
    int shown = 0;
    // `count` limits rows, not modes: with modes A, B, B and a count of 2, both rows fit, the
    // second marked ×2.
    for (std::size_t k = 0; k < v.modes.size() && shown < count; ++shown) {
      const ModeFrequency& m = v.modes[k];
      std::size_t same = 1;
      while (k + same < v.modes.size() && alike(v.modes[k + same], m)) ++same;
      // `m` still refers to the group's first mode, so `k` may move on before the row is printed.
      k += same;
      // Rounding residue around 0 is printed as a plain 0; the dash is padded to the same width to
      // keep the columns in line.
      const std::string lambda = m.hasLambda ? fmt::format("{:>12.6g}", std::fabs(m.lambda) < 1e-12 ? 0.0 : m.lambda) : fmt::format("{:>12}", "-");
      out += fmt::format("  {:>4}  {}  {:>12.6f}  {}{}\n", shown + 1, lambda, m.hz, decayText(m),
                         same > 1 ? fmt::format("  (×{})", same) : std::string());
    }
  }
  return out;
}

}  // namespace plovex::render
