#include <plovex/analysis/NetworkReports.h>

#include <plovex/analysis/NetworkModels.h>
#include <plovex/analysis/Stability.h>

#include <fmt/format.h>

#include <cmath>

namespace plovex::render {
namespace {

std::string whose(const FoundNetwork& f) {
  std::string s = fmt::format("{} network of {} {}", f.opcode, f.model.len, f.model.len == 1 ? "mass" : "masses");
  if (f.note > 0) s += fmt::format(" (note {})", f.note);
  return s;
}

// Two significant digits of a value already rounded down, e.g. 0.31 or 250.
std::string advice(double v) { return v >= 100 ? fmt::format("{:.0f}", v) : fmt::format("{:.2g}", v); }

}  // namespace

void checkNetworks(Patch& patch, const std::vector<Program>& programs) {
  for (const FoundNetwork& f : analysableNetworks(patch, programs)) {
    const StabilityVerdict v = checkStability(f.model);
    if (v.stable) continue;
    for (std::size_t k = 0; k < v.problems.size(); ++k) {
      std::string text = fmt::format("{} {}: {}", whose(f), v.exact ? "is unstable" : "may be unstable", v.problems[k]);
      if (k + 1 == v.problems.size() && v.kfLimit)
        text += fmt::format("; k_f ≤ {} keeps this network {}", advice(roundDownForAdvice(*v.kfLimit)), v.exact ? "stable" : "within the bound");
      patch.warn(f.pos, std::move(text));
    }
  }
}

std::string modesReport(const Patch& patch, const std::vector<Program>& programs, int count) {
  std::string out;
  const auto found = analysableNetworks(patch, programs);
  if (found.empty()) return "no network of the patch can be analysed before it runs\n";
  for (const FoundNetwork& f : found) {
    const StabilityVerdict v = checkStability(f.model);
    const double ups = updatesPerSecond(f.model);
    out += fmt::format("{}:{}:{}: instr {}, {}, {} updates per second: {}\n", patch.displayName, f.pos.line, f.pos.column, f.instrument,
                       whose(f), fmt::format("{:.6g}", ups), v.stable ? "stable" : v.exact ? "unstable" : "may be unstable");
    if (v.modes.empty()) {
      out += v.symmetric ? fmt::format("  more than {} masses: modes not computed\n", kExactSymmetricMasses)
                         : "  springs that do not pull both ways alike: its modes are complex, not listed\n";
      continue;
    }
    out += fmt::format("  {:>4}  {:>12}  {:>12}  {}\n", "mode", "lambda", "Hz", "decay to -60 dB");
    int shown = 0;
    for (std::size_t k = 0; k < v.modes.size() && shown < count; ++k) {
      const ModeFrequency& m = v.modes[k];
      std::size_t same = 1;  // degenerate modes, e.g. the two directions of a ring's wave
      while (k + same < v.modes.size() && std::fabs(v.modes[k + same].lambda - m.lambda) <= 1e-9 * std::max(1.0, std::fabs(m.lambda))) ++same;
      const std::string decay = m.grows ? "grows" : m.decaySeconds > 0 ? fmt::format("{:.3g} s", m.decaySeconds) : std::string("none");
      const double lambda = std::fabs(m.lambda) < 1e-12 ? 0.0 : m.lambda;  // the free drift, found as ±1e-17
      out += fmt::format("  {:>4}  {:>12.6g}  {:>12.6f}  {}{}\n", shown + 1, lambda, m.hz, decay,
                         same > 1 ? fmt::format("  (×{})", same) : std::string());
      k += same - 1;
      ++shown;
    }
  }
  return out;
}

}  // namespace plovex::render
