#pragma once
// Whether a network's explicit update stays bounded, found before the first
// sample, and the pitches of its modes.
//
// Each update moves mass i by x' = x + v', v' = v + F / (m·k_m), where F sums
// the springs f_ij·k_f·(x_j − x_i), the damping d·k_d·(x − x″) and the
// centring −c·k_c·x.  Since v = x − x″, a mode with eigenvalue λ of the
// mass-weighted stiffness M⁻¹K (springs and centring) and damping
// γ = −d·k_d/(m·k_m) follows x' = (2 − γ − λ)·x − (1 − γ)·x″, which stays
// bounded while 0 ≤ λ, λ + 2γ < 4 and 0 ≤ γ < 2.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plovex::render {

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
};

// Networks up to this size have their eigenvalues found (symmetric springs),
// and up to kExactCompanionMasses the growth of their every mode.
inline constexpr int kExactSymmetricMasses = 512;
inline constexpr int kExactCompanionMasses = 128;

// The per-mass bound (2·Σ_j f_ij⁺·k_f + c_i·k_c − 2·d_i·k_d)/(m_i·k_m) < 4,
// with negative springs counted at their size; also γ_i, and whether the
// springs' pull on a mass can go negative (the bound's low side below 0).
struct MassBound {
  int mass = 0;
  double value = 0;  // the bound's left side; the update is safe below 4
  double gamma = 0;
  double low = 0;  // the low end of the Gershgorin interval of λ at this mass
};
std::vector<MassBound> massBounds(const NetworkModel& n);

struct ModeFrequency {
  double lambda = 0;
  double hz = 0;
  double decaySeconds = 0;  // to 1/1000 of its size (60 dB); 0 when undamped
  bool grows = false;       // its size grows from update to update
};

struct StabilityVerdict {
  bool stable = true;
  bool exact = false;      // from the eigenvalues, not only the bound
  bool symmetric = true;   // the springs pull both ways alike and every m·k_m > 0
  std::vector<std::string> problems;  // what breaks, each a sentence
  std::optional<double> kfLimit;      // k_f up to which the network is stable (others kept)
  double largestLambda = 0;           // λ_max when the eigenvalues were found
  double growth = 1;                  // largest |z| of one update, when found
  std::vector<ModeFrequency> modes;   // lowest first, symmetric networks up to kExactSymmetricMasses
};

// The update period in samples as the module counts it: an update whenever
// the count since the last reaches `rate`, so every ceil(rate) samples.
double updatesPerSecond(const NetworkModel& n);

StabilityVerdict checkStability(const NetworkModel& n);

// A value rounded down to two significant digits, for advice that must stay
// on the safe side ("k_f ≤ 0.31").
double roundDownForAdvice(double v);

}  // namespace plovex::render
