#pragma once
// The update of a network with no force, as a linear map of the state
// (x, x″) to (x′, x): x′ = (2 − γ)·x − A·x − (1 − γ)·x″, with A = M⁻¹K (springs
// and centring, scaled) and γ = −d·k_d/(m·k_m) per mass.  Kept sparse, so
// that a network of thousands of masses can be run or searched for its
// largest eigenvalues.

#include <plovex/analysis/Stability.h>

#include <complex>
#include <optional>
#include <span>
#include <vector>

namespace plovex::render::detail {

struct UpdateMap {
  int len = 0;
  // Row i of A off the diagonal: entries [start[i], start[i + 1]) of col, val.
  std::vector<int> start, col;
  std::vector<double> val;
  std::vector<double> diag;   // A_ii
  std::vector<double> gamma;  // γ_i
  std::size_t springs() const { return val.size(); }
};

// Every m·k_m must be above 0 and every value finite.
UpdateMap updateMapOf(const NetworkModel& n);

// y = A·x.
void applyStiffness(const UpdateMap& u, std::span<const double> x, std::span<double> y);

// One update: from (x, xPrev) to (next, x).
void step(const UpdateMap& u, std::span<const double> x, std::span<const double> xPrev, std::span<double> next);

// The roots z of z² − (2 − λ − γ)·z + (1 − γ) = 0: the two modes of the
// update that an eigenvalue λ of A gives when every mass has the damping γ.
std::pair<std::complex<double>, std::complex<double>> rootsOf(std::complex<double> lambda, double gamma);

// What is known of the update's eigenvalues.
struct Spectrum {
  double radius = 0;          // the largest |z|
  bool drifts = false;        // a double root at z = 1 (no centring, no damping)
  bool all = false;           // every eigenvalue is in z (and λ, when from A)
  std::vector<std::complex<double>> lambda;  // eigenvalues of A, when found (uniform γ)
  std::vector<std::complex<double>> z;       // eigenvalues of the update map, when found
  bool realLambda = false;                   // λ from a symmetric problem
};

// How far the work of the check may go: multiply-adds, counted so that the
// same network gets the same verdict on every machine.
inline constexpr double kWorkBudget = 1.2e9;
// A practical run shorter than this (when the note is longer) says too
// little to be a verdict.
inline constexpr long long kLeastPracticalUpdates = 1000;

// The exact spectrum where one of the methods fits the network and the
// budget; none otherwise.  `needAll` asks for every eigenvalue (the modes).
std::optional<Spectrum> exactSpectrum(const NetworkModel& n, const UpdateMap& u, bool needAll, double& work);

// A sufficient condition, proven by the energy of the update for springs
// that pull both ways alike: λ_min(M⁻¹K) ≥ 0, λ_max(M⁻¹K + 2G) < 4 and
// 0 ≤ γ < 2.  None when it could not be decided in the budget.
std::optional<bool> energyBound(const NetworkModel& n, const UpdateMap& u, double& work);

// A run of the update from two random starts over `updates` updates (fewer
// when the budget allows fewer: `ran` says how many): whether the motion
// grew by more than 6 dB, measured on x − x″ and A·x (free drift excluded).
struct RunResult {
  bool grows = false;
  long long ran = 0;
  double growth = 1;  // the largest growth of the two runs, late over early
};
RunResult bruteForceRun(const UpdateMap& u, long long updates, double& work);

bool symmetricSprings(const NetworkModel& n);

}  // namespace plovex::render::detail
