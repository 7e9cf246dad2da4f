#pragma once
// Whether a network's explicit update stays bounded, found before the first
// sample, and the pitches of its modes.
//
// Each update moves mass i by x' = x + v', v' = v + F / (m·k_m), where F sums
// the springs f_ij·k_f·(x_j − x_i), the damping d·k_d·(x − x″) and the
// centring −c·k_c·x.  Since v = x − x″, a mode with eigenvalue λ of the
// mass-weighted stiffness M⁻¹K (springs and centring) and damping
// γ = −d·k_d/(m·k_m) follows x' = (2 − γ − λ)·x − (1 − γ)·x″, which stays
// bounded while 0 < λ, λ + 2γ < 4 and 0 < γ < 2 for real λ (λ = 0 with γ = 0
// is a double root at 1: a drift).  Springs that pull one way make λ complex;
// then the roots of that quadratic decide, and with damping that varies from
// mass to mass only the eigenvalues of the whole update map do.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plovex::render {

// The span of the practical check when a note's length is not known: a
// MIDI-played note may be held this long.
inline constexpr double kHeldNoteSecondsDefault = 60;

// A network as the patch gives it at load: per-mass tables and scales.
struct NetworkModel {
  int len = 0;
  std::vector<double> m, c, d;
  // Per mass i, the springs (j, f_ij) with j != i and f_ij != 0: mass j pulls
  // on i with f_ij · k_f.
  std::vector<std::vector<std::pair<int, double>>> springs;
  double km = 1, kf = 1, kc = 1, kd = 1;
  double sampleRate = 44100;
  double rate = 1;  // the update period in samples, i_rate × sr
  bool isExtended = false;
  double seconds = kHeldNoteSecondsDefault;  // how long a note plays: the span of the practical check
};

// The per-mass bound (2·Σ_j f_ij⁺·k_f + c_i·k_c − 2·d_i·k_d)/(m_i·k_m) < 4,
// with negative springs counted at their size; also γ_i, and whether the
// springs' pull on a mass can go negative (the bound's low side below 0).
// It is a proof of stability only for springs that pull both ways alike.
struct MassBound {
  int mass = 0;
  double value = 0;  // the bound's left side; the update is safe below 4
  double gamma = 0;
  double low = 0;  // the low end of the Gershgorin interval of λ at this mass
};
std::vector<MassBound> massBounds(const NetworkModel& n);

// One mode of the update: a pair of complex roots z, z̄ (a ringing mode) or
// one real root (a mode that creeps back or flips sign every update).
struct ModeFrequency {
  double lambda = 0;           // its eigenvalue of M⁻¹K, when every mass has the same damping
  bool hasLambda = false;
  double hz = 0;               // arg z / 2π · updates per second
  double radius = 0;           // |z|: the factor by which it shrinks (below 1) or grows per update
  double decaySeconds = 0;     // to 1/1000 of its size (60 dB); 0 when it does not shrink
  double growthDbPerSecond = 0;  // 20·log10|z|·updates per second, when it grows
  bool grows = false;          // its size grows from update to update
  bool overdamped = false;     // a real root: no ringing
  bool free = false;           // z = 1: no restoring force, it stays where it is pushed
  bool drifts = false;         // the double root at 1 of a free, undamped network: it moves on at constant speed
};

// How a verdict was reached.
enum class Method {
  None,        // nothing to check (no update, or a fault named in problems)
  Exact,       // from the eigenvalues of the update
  Proven,      // from a bound that is a proof (the energy of symmetric springs)
  Practical,   // a run of the update from random starts over the note's updates
  NotChecked,  // too large for any method in the time the check may take
};

// What breaks a network, for the advice.
enum class Cause { PositiveDamping, Overdamping, NegativeCentring, Springs, OneWaySprings };

struct StabilityVerdict {
  bool stable = true;
  bool exact = false;      // a proof, not a practical run (Exact or Proven)
  Method method = Method::None;
  bool symmetric = true;   // the springs pull both ways alike and every m·k_m > 0
  bool drifts = false;     // no centring and no damping: it moves on at constant speed after a push
  std::vector<std::string> problems;  // what breaks, each a sentence
  std::vector<Cause> causes;
  std::string advice;                 // what to change, with numbers on the safe side; empty when nothing helps
  std::optional<double> kfLimit;      // k_f up to which the network is stable (others kept)
  double largestLambda = 0;           // λ_max when the eigenvalues were found
  double growth = 1;                  // largest |z| of one update, when found
  double practicalSeconds = 0;        // how much of the note the practical run covered
  double practicalGrowth = 1;         // what it measured, late over early
  std::vector<ModeFrequency> modes;   // lowest first, when every eigenvalue was found
};

// The update period in samples as the module counts it: an update whenever
// the count since the last reaches `rate`, so every ceil(rate) samples.
double updatesPerSecond(const NetworkModel& n);

// The check judges networks up to these sizes; larger ones only by the
// per-mass bound where it is a proof, "not checked" otherwise.
inline constexpr int kMostCheckedMasses = 4096;
inline constexpr std::size_t kMostCheckedSprings = 4'000'000;

// `withModes` also lists every mode (for `plovex info --modes`);
// `withAdvice` searches for the values that mend an unstable network (most
// of the work for a small one).
StabilityVerdict checkStability(const NetworkModel& n, bool withModes = false, bool withAdvice = true);

// A value rounded down to two significant digits, for advice that must stay
// on the safe side ("k_f ≤ 0.31").
double roundDownForAdvice(double v);

}  // namespace plovex::render
