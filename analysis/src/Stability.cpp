#include <plovex/analysis/Stability.h>

#include "Modes.h"
#include "UpdateMap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace plovex::render {
namespace {

using detail::Spectrum;
using detail::UpdateMap;

// The advice searches may take this much work besides the verdict's own.
constexpr double kAdviceBudget = detail::kWorkBudget;
constexpr int kSearchSteps = 40;

double massOf(const NetworkModel& n, int i) { return n.m[static_cast<std::size_t>(i)] * n.km; }
double gammaOf(const NetworkModel& n, int i) { return -n.d[static_cast<std::size_t>(i)] * n.kd / massOf(n, i); }

std::string number(double v) { return fmt::format("{:.3g}", v); }

// One judgement of a network whose values are finite and masses positive.
struct Judgement {
  bool stable = true;
  Method method = Method::NotChecked;
  double growth = 1;  // largest |z|, when found
  bool drifts = false;
  std::optional<Spectrum> spectrum;
  double practicalSeconds = 0, practicalGrowth = 1;
};

Judgement judge(const NetworkModel& n, bool needAll, double& work, double budgetEnd) {
  Judgement j;
  const UpdateMap u = detail::updateMapOf(n);
  // The work counters of the methods run against kWorkBudget: shift this
  // judgement's start so that it has what is left of budgetEnd.
  double local = std::max(0.0, detail::kWorkBudget - (budgetEnd - work));
  const double before = local;
  if (auto s = detail::exactSpectrum(n, u, needAll, local)) {
    // Roots found from λ are as exact as λ; those of the dense update map
    // carry the solver's error, which splits a double root by about 1e-8.
    const double tolerance = s->lambda.empty() && !s->realLambda ? 1e-7 : 1e-9;
    j.method = Method::Exact;
    j.growth = s->radius;
    j.stable = s->radius <= 1 + tolerance;
    j.drifts = s->drifts;
    j.spectrum = std::move(s);
  } else if (auto e = detail::energyBound(n, u, local); e && *e) {
    j.method = Method::Proven;
  } else {
    const double ups = updatesPerSecond(n);
    const double seconds = n.seconds > 0 ? n.seconds : kHeldNoteSecondsDefault;
    const auto updates = static_cast<long long>(std::clamp(std::ceil(seconds * ups), 64.0, 1e12));
    const auto run = detail::bruteForceRun(u, updates, local);
    if (run.ran > 0) {
      j.method = Method::Practical;
      j.stable = !run.grows;
      j.practicalSeconds = static_cast<double>(run.ran) / ups;
      j.practicalGrowth = run.growth;
    } else {
      j.method = Method::NotChecked;
    }
  }
  work += local - before;
  return j;
}

// Whether the network is stable by a proof or, failing that, a practical run.
class Judge {
 public:
  explicit Judge(double& work) : work_(work), end_(work + kAdviceBudget) {}
  bool stable(const NetworkModel& n) {
    if (exhausted()) return false;  // out of time: nothing more is called safe
    const Judgement j = judge(n, false, work_, end_);
    if (j.method == Method::NotChecked) outOfTime_ = true;
    return j.method != Method::NotChecked && j.stable;
  }

  bool exhausted() const { return outOfTime_ || work_ >= end_; }

 private:
  double& work_;
  double end_;
  bool outOfTime_ = false;
};

// The value between `safe` (stable) and `unsafe` nearest to `unsafe` that is
// still found stable.
// `precision` is relative: two digits of advice need about 1e-3.
double search(double safe, double unsafe, const std::function<bool(double)>& stableAt, double precision = 1e-3) {
  const double span = std::fabs(unsafe - safe);  // a limit at 0 is found to a part of the first span
  for (int k = 0; k < kSearchSteps && std::fabs(unsafe - safe) > precision * std::max({std::fabs(safe), std::fabs(unsafe), span}); ++k) {
    const double mid = 0.5 * (safe + unsafe);
    (stableAt(mid) ? safe : unsafe) = mid;
  }
  return safe;
}

// Two significant digits, towards `safeSide` (−1: down, +1: up), checked:
// a rounded value that is not found stable moves one more step.
std::optional<double> roundedSafe(double v, double safeSide, const std::function<bool(double)>& stableAt) {
  if (v == 0) return stableAt(0) ? std::optional<double>(0.0) : std::nullopt;
  const double size = std::fabs(v);
  const double scale = std::pow(10.0, std::floor(std::log10(size)) - 1);
  const double sign = v < 0 ? -1 : 1;
  // Rounding the size down moves towards 0; towards the safe side is down
  // for a positive value whose safe side is down, and so on.
  const bool sizeDown = sign * safeSide < 0;
  double steps = sizeDown ? std::floor(size / scale * (1 + 1e-12)) : std::ceil(size / scale * (1 - 1e-12));
  for (int tries = 0; tries < 4; ++tries) {
    const double r = sign * steps * scale;
    if (stableAt(r)) return r;
    steps += sizeDown ? -1 : 1;
    if (steps < 0) break;
  }
  return std::nullopt;
}

std::string advised(double v) { return std::fabs(v) >= 100 ? fmt::format("{:.0f}", v) : fmt::format("{:.2g}", v); }

bool uniformMasses(const NetworkModel& n) {
  return std::all_of(n.m.begin(), n.m.end(), [&](double m) { return m == n.m[0]; });
}

struct Diagnosis {
  std::vector<std::string> problems;
  std::vector<std::string> fixes;
  std::vector<Cause> causes;
  std::optional<double> kfLimit;
};

// Names what breaks an unstable network and finds, on the same test, the
// values that mend it, each fix kept for the next.
Diagnosis diagnose(const NetworkModel& n, const Judgement& verdict, double& work) {
  Diagnosis out;
  Judge judge(work);
  NetworkModel w = n;
  const auto len = static_cast<std::size_t>(n.len);

  // Positive damping feeds energy in.
  std::vector<std::size_t> fed;
  for (std::size_t i = 0; i < len; ++i)
    if (n.d[i] * n.kd > 0) fed.push_back(i);
  if (!fed.empty()) {
    const auto worst = *std::max_element(fed.begin(), fed.end(), [&](auto a, auto b) { return n.d[a] * n.kd < n.d[b] * n.kd; });
    out.causes.push_back(Cause::PositiveDamping);
    out.problems.push_back(fmt::format(
        "positive damping: the damping times k_d is positive at mass {} (d·k_d = {}){}; the update adds the damping term, so a "
        "positive value feeds energy in",
        worst, number(n.d[worst] * n.kd), fed.size() > 1 ? fmt::format(" and {} other masses", fed.size() - 1) : std::string()));
    const double top = n.d[worst] * n.kd;
    const auto capped = [&](double cap) {
      NetworkModel t = w;
      for (std::size_t i : fed) t.d[i] = std::min(t.d[i] * t.kd, cap) / (t.kd != 0 ? t.kd : 1);
      return t;
    };
    if (n.kd != 0 && judge.stable(capped(0))) {
      double limit = search(0, top, [&](double cap) { return judge.stable(capped(cap)); });
      if (limit < 2e-3 * top) limit = 0;  // what is left is the rounding of a growth of 1 + 1e-9 per update
      if (const auto r = roundedSafe(limit, -1, [&](double cap) { return judge.stable(capped(cap)); })) {
        out.fixes.push_back(*r > 0 ? fmt::format("d·k_d ≤ {} at every mass", advised(*r)) : "d·k_d ≤ 0 at every mass (a negative value takes energy out)");
        w = capped(*r);
        return out;
      }
    }
    out.fixes.push_back("d·k_d ≤ 0 at every mass");
    w = capped(0);
  }

  // Damping so strong that a mass overshoots its rest.
  double gammaTop = 0;
  int gammaAt = 0;
  for (int i = 0; i < n.len; ++i)
    if (gammaOf(w, i) > gammaTop) gammaTop = gammaOf(w, i), gammaAt = i;
  if (gammaTop >= 2) {
    out.causes.push_back(Cause::Overdamping);
    out.problems.push_back(fmt::format(
        "damping too strong: −d·k_d/(m·k_m) reaches {} at mass {}; at 2 or more the update overshoots a mass's rest by "
        "more than it moved",
        number(gammaTop), gammaAt));
    const auto capped = [&](double cap) {
      NetworkModel t = w;
      for (int i = 0; i < n.len; ++i)
        if (gammaOf(t, i) > cap) t.d[static_cast<std::size_t>(i)] = -cap * massOf(t, i) / t.kd;
      return t;
    };
    if (judge.stable(capped(1))) {
      const double limit = search(1, gammaTop, [&](double cap) { return judge.stable(capped(cap)); });
      if (const auto r = roundedSafe(limit, -1, [&](double cap) { return judge.stable(capped(cap)); })) {
        out.fixes.push_back(fmt::format("−d·k_d ≤ {}·m·k_m at every mass", advised(*r)));
        w = capped(*r);
        if (judge.stable(w)) return out;
      }
    }
  }

  // Negative centring pushes the masses away from rest.
  std::vector<std::size_t> pushed;
  for (std::size_t i = 0; i < len; ++i)
    if (w.c[i] * w.kc < 0) pushed.push_back(i);
  if (!pushed.empty()) {
    const auto worst = *std::min_element(pushed.begin(), pushed.end(), [&](auto a, auto b) { return w.c[a] * w.kc < w.c[b] * w.kc; });
    const double bottom = w.c[worst] * w.kc;
    out.causes.push_back(Cause::NegativeCentring);
    out.problems.push_back(fmt::format(
        "negative centring: the centring times k_c is negative at mass {} (c·k_c = {}){}: it pushes a mass away from its "
        "rest, the harder the further it is, whatever the springs",
        worst, number(bottom), pushed.size() > 1 ? fmt::format(" and {} other masses", pushed.size() - 1) : std::string()));
    const auto floored = [&](double floor) {
      NetworkModel t = w;
      for (std::size_t i : pushed) t.c[i] = std::max(t.c[i] * t.kc, floor) / t.kc;
      return t;
    };
    if (judge.stable(floored(0))) {
      double limit = search(0, bottom, [&](double f) { return judge.stable(floored(f)); });
      if (std::fabs(limit) < 2e-3 * std::fabs(bottom)) limit = 0;  // the rounding of a growth of 1 + 1e-9 per update
      if (const auto r = roundedSafe(limit, 1, [&](double f) { return judge.stable(floored(f)); })) {
        out.fixes.push_back(*r < 0 ? fmt::format("c·k_c ≥ {} at every mass", advised(*r)) : "c·k_c ≥ 0 at every mass");
        return out;
      }
    }
    out.fixes.push_back("c·k_c ≥ 0 at every mass");
    w = floored(0);
    if (judge.stable(w)) return out;
  }

  // What is left is the springs'.
  const bool oneWay = !detail::symmetricSprings(n);
  if (oneWay) {
    out.causes.push_back(Cause::OneWaySprings);
    std::string what = "one-way springs: its springs do not pull both ways alike, so some of its modes are complex, and those grow unless damping holds them";
    if (verdict.method == Method::Exact && verdict.growth > 1)
      what += fmt::format(" (here by {:.3g} dB per second)", 20 * std::log10(verdict.growth) * updatesPerSecond(n));
    out.problems.push_back(std::move(what));
  } else {
    out.causes.push_back(Cause::Springs);
    std::string what = "springs: ";
    const auto& s = verdict.spectrum;
    double lambdaMin = 0, lambdaMax = 0;
    if (s && !s->lambda.empty() && s->realLambda) {
      for (const auto& l : s->lambda) lambdaMin = std::min(lambdaMin, l.real()), lambdaMax = std::max(lambdaMax, l.real());
    }
    const double gamma = gammaOf(w, 0);
    if (s && s->realLambda && !s->lambda.empty() && lambdaMin < 0)
      what += fmt::format("its slowest mode has λ = {}, below 0 (springs that push): it grows without bound", number(lambdaMin));
    else if (s && s->realLambda && !s->lambda.empty())
      what += fmt::format("its fastest mode has λ = {} and the damping γ = −d·k_d/(m·k_m) = {}; λ + 2γ = {} is not below 4", number(lambdaMax),
                          number(gamma), number(lambdaMax + 2 * gamma));
    else
      what += "they are too stiff for the update's step";
    const auto bounds = massBounds(n);
    const auto top = std::max_element(bounds.begin(), bounds.end(), [](const MassBound& a, const MassBound& b) { return a.value < b.value; });
    if (top->value >= 4)
      what += fmt::format("; by the bound (2·Σf·k_f + c·k_c − 2·d·k_d)/(m·k_m) < 4, mass {} reaches {}, {:.0f}% over", top->mass, number(top->value),
                          (top->value / 4 - 1) * 100);
    out.problems.push_back(std::move(what));
  }
  if (n.kf > 0) {
    const auto withKf = [&](double kf) {
      NetworkModel t = w;
      t.kf = kf;
      return t;
    };
    // Halved until stable (few runs when each is a long practical one), then bisected.
    double safe = n.kf / 2;
    while (safe > n.kf * 1e-6 && !judge.stable(withKf(safe))) safe /= 2;
    if (safe > n.kf * 1e-6) {
      // k_f is also reported as a number (kfLimit), so found more closely.
      const double limit = search(safe, std::min(n.kf, 2 * safe), [&](double kf) { return judge.stable(withKf(kf)); }, 1e-7);
      if (const auto r = roundedSafe(limit, -1, [&](double kf) { return judge.stable(withKf(kf)); })) {
        out.kfLimit = limit;
        out.fixes.push_back(fmt::format("k_f ≤ {}", advised(*r)));
        return out;
      }
    }
  }
  if (oneWay && w.kd != 0) {
    // Lowering k_f does not help: damping does.  γ the same at every mass.
    const auto withGamma = [&](double g) {
      NetworkModel t = w;
      for (int i = 0; i < n.len; ++i) t.d[static_cast<std::size_t>(i)] = std::min(t.d[static_cast<std::size_t>(i)], -g * massOf(t, i) / t.kd);
      return t;
    };
    for (double top : {0.25, 1.0}) {
      if (!judge.stable(withGamma(top))) continue;
      const double g = search(top, 0, [&](double x) { return judge.stable(withGamma(x)); });
      if (const auto r = roundedSafe(g, 1, [&](double x) { return judge.stable(withGamma(x)); })) {
        out.fixes.push_back(uniformMasses(w) ? fmt::format("d ≤ {} at every mass", advised(-*r * massOf(w, 0) / w.kd))
                                             : fmt::format("d·k_d ≤ −{}·m·k_m at every mass", advised(*r)));
        return out;
      }
    }
  }
  if (judge.exhausted())
    out.fixes.push_back("lower k_f or give it more damping (the check's time ran out before it found a value that is safe)");
  return out;
}

bool finiteModel(const NetworkModel& n) {
  const auto finite = [](const std::vector<double>& t) { return std::all_of(t.begin(), t.end(), [](double x) { return std::isfinite(x); }); };
  bool springsFinite = true;
  for (const auto& row : n.springs)
    for (const auto& s : row) springsFinite = springsFinite && std::isfinite(s.second);
  return std::isfinite(n.km) && std::isfinite(n.kf) && std::isfinite(n.kc) && std::isfinite(n.kd) && finite(n.m) && finite(n.c) &&
         finite(n.d) && springsFinite;
}

}  // namespace

std::vector<MassBound> massBounds(const NetworkModel& n) {
  std::vector<MassBound> out;
  out.reserve(static_cast<std::size_t>(n.len));
  for (int i = 0; i < n.len; ++i) {
    double up = 0, down = 0;
    for (const auto& [j, f] : n.springs[static_cast<std::size_t>(i)]) (f * n.kf > 0 ? up : down) += f * n.kf;
    const double mk = massOf(n, i), ck = n.c[static_cast<std::size_t>(i)] * n.kc, dk = n.d[static_cast<std::size_t>(i)] * n.kd;
    out.push_back({i, (2 * up + ck - 2 * dk) / mk, -dk / mk, (2 * down + ck) / mk});
  }
  return out;
}

double updatesPerSecond(const NetworkModel& n) {
  if (std::isnan(n.rate)) return n.isExtended ? n.sampleRate : 0.0;  // xscanu then updates on every sample, scanu never
  return n.sampleRate / std::max(1.0, std::ceil(n.rate));
}

double roundDownForAdvice(double v) {
  if (!(v > 0) || !std::isfinite(v)) return v;
  const double scale = std::pow(10.0, std::floor(std::log10(v)) - 1);
  const double r = std::floor(v / scale * (1 + 1e-12)) * scale;
  return r > v ? std::nextafter(v, 0.0) : r;
}

StabilityVerdict checkStability(const NetworkModel& n, bool withModes, bool withAdvice) {
  StabilityVerdict v;
  if (n.len < 1 || updatesPerSecond(n) == 0) return v;  // a network that never updates never moves
  if (!finiteModel(n)) {
    v.stable = false;
    v.symmetric = false;
    v.problems.push_back("a scale or a table value of it is not a finite number, so its motion cannot stay finite");
    return v;
  }
  for (int i = 0; i < n.len; ++i)
    if (!(massOf(n, i) > 0)) {
      v.stable = false;
      v.symmetric = false;
      v.problems.push_back(fmt::format("mass {} has m·k_m = {}: the update divides the force by it, so it must be above 0", i,
                                       number(massOf(n, i))));
      return v;
    }
  v.symmetric = detail::symmetricSprings(n);
  std::size_t springs = 0;
  for (const auto& row : n.springs) springs += row.size();
  if (springs > kMostCheckedSprings || n.len > kMostCheckedMasses) {
    // Past the sizes the check takes on: the per-mass bound alone, which
    // is a proof for springs that pull both ways alike.
    const auto bounds = massBounds(n);
    const bool bound = std::all_of(bounds.begin(), bounds.end(), [](const MassBound& b) {
      return b.value < 4 && b.low >= 0 && b.gamma >= 0 && b.gamma < 2;
    });
    if (v.symmetric && bound) {
      v.method = Method::Proven;
      v.exact = true;
      return v;
    }
    v.method = Method::NotChecked;
    v.problems.push_back(fmt::format("not checked: with {} masses and {} springs it is past what the check takes on ({} masses, {} springs)",
                                     n.len, springs, kMostCheckedMasses, kMostCheckedSprings));
    return v;
  }
  double work = 0;
  const Judgement j = judge(n, withModes, work, detail::kWorkBudget);
  v.method = j.method;
  v.exact = j.method == Method::Exact || j.method == Method::Proven;
  v.stable = j.method == Method::NotChecked || j.stable;
  v.growth = j.growth;
  v.drifts = j.drifts;
  v.practicalSeconds = j.practicalSeconds;
  v.practicalGrowth = j.practicalGrowth;
  if (j.spectrum) {
    for (const auto& l : j.spectrum->lambda) v.largestLambda = std::max(v.largestLambda, l.real());
    if (j.spectrum->all) v.modes = detail::modesOf(*j.spectrum, n.len > 0 ? gammaOf(n, 0) : 0, updatesPerSecond(n));
  }
  if (j.method == Method::NotChecked) {
    v.problems.push_back(fmt::format("not checked: with {} masses and {} springs it is too large for the check's time", n.len,
                                     detail::updateMapOf(n).springs()));
    return v;
  }
  if (v.stable) return v;
  if (!withAdvice) {
    v.problems.push_back("it grows");
    return v;
  }
  Diagnosis d = diagnose(n, j, work);
  v.problems = std::move(d.problems);
  v.causes = std::move(d.causes);
  v.kfLimit = d.kfLimit;
  if (!d.fixes.empty()) {
    std::string joined;
    for (std::size_t k = 0; k < d.fixes.size(); ++k) joined += (k == 0 ? "" : k + 1 == d.fixes.size() ? " and " : ", ") + d.fixes[k];
    v.advice = d.fixes.back().starts_with("lower k_f") ? joined : joined + (d.fixes.size() == 1 ? " keeps" : " keep") + " this network stable";
  }
  return v;
}

}  // namespace plovex::render
