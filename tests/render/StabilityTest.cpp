// The stability check of networks before the first sample: the per-mass
// bound, the eigenvalues, the advice on k_f, modal frequencies, and the
// matrix text read as the module reads it.

#include <plovex/analysis/Stability.h>
#include <plovex/patch/TableGenerators.h>
#include <plovex/patch/Topology.h>

#include <plovex/analysis/NetworkModels.h>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cmath>
#include <map>

namespace plovex::render {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

constexpr double kPi = 3.141592653589793;

NetworkModel uniform(const Topology& t, double kf, double centring = 0, double damping = 0) {
  NetworkModel n;
  n.len = t.masses;
  n.m.assign(static_cast<std::size_t>(n.len), 1.0);
  n.c.assign(static_cast<std::size_t>(n.len), centring);
  n.d.assign(static_cast<std::size_t>(n.len), damping);
  n.springs.resize(static_cast<std::size_t>(n.len));
  for (const auto& [i, j] : t.links) n.springs[static_cast<std::size_t>(i)].emplace_back(j, 1.0);
  n.kf = kf;
  n.rate = 10;
  return n;
}

Topology ring(int n) { return makeTopology({"ring", {{"masses", n}}}); }

// The update itself, run for `steps`: the largest position at the end.
double simulate(const NetworkModel& n, int steps) {
  const auto len = static_cast<std::size_t>(n.len);
  std::vector<double> x1(len), x2(len), v(len, 0.0), x0(len);
  SeededRandom r(3);
  for (std::size_t i = 0; i < len; ++i) {
    x0[i] = x1[i] = r.uniform() - 0.5;
    v[i] = 0.1 * (r.uniform() - 0.5);  // every mode moves, also one that a still start would miss
    x2[i] = x1[i] - v[i];
  }
  for (int s = 0; s < steps; ++s) {
    for (std::size_t i = 0; i < len; ++i) {
      double a = 0;
      for (const auto& [j, f] : n.springs[i]) a += f * n.kf * (x1[static_cast<std::size_t>(j)] - x1[i]);
      v[i] += (a + n.d[i] * n.kd * (x1[i] - x2[i]) - n.c[i] * n.kc * x1[i]) / (n.m[i] * n.km);
      x0[i] += v[i];
    }
    x2 = x1;
    x1 = x0;
  }
  double most = 0;
  for (double x : x1) most = std::isfinite(x) ? std::max(most, std::fabs(x)) : HUGE_VAL;
  return most;
}

TEST(Stability, ARingIsStableBelowItsLimitAndTheAdviceFindsTheLimit) {
  // A ring of an even number of unit masses has λ_max = 4·k_f.
  const auto stable = checkStability(uniform(ring(16), 0.9));
  EXPECT_TRUE(stable.stable);
  EXPECT_TRUE(stable.exact);
  EXPECT_NEAR(stable.largestLambda, 3.6, 1e-12);
  const auto unstable = checkStability(uniform(ring(16), 1.1));
  EXPECT_FALSE(unstable.stable);
  ASSERT_EQ(unstable.problems.size(), 1u);
  EXPECT_THAT(unstable.problems[0], HasSubstr("λ = 4.4"));
  EXPECT_THAT(unstable.problems[0], HasSubstr("mass 0 reaches 4.4, 10% over"));
  ASSERT_TRUE(unstable.kfLimit);
  EXPECT_NEAR(*unstable.kfLimit, 1.0, 1e-6);
  EXPECT_LE(*unstable.kfLimit, 1.0);
  // An odd ring meets the bound's limit later than the bound says.
  const auto odd = checkStability(uniform(ring(15), 1.01));
  EXPECT_TRUE(odd.stable) << (odd.problems.empty() ? "" : odd.problems[0]);
}

TEST(Stability, TheBoundNeverCallsStableWhatTheEigenvaluesCallUnstable) {
  SeededRandom r(11);
  int boundStable = 0, eigenOnlyStable = 0, unstable = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int len = 2 + static_cast<int>(r.next() % 7);
    NetworkModel n = uniform(Topology{len, {}}, 0.5 + 2 * r.uniform());
    for (int i = 0; i < len; ++i) {
      n.m[static_cast<std::size_t>(i)] = 0.2 + 2 * r.uniform();
      n.c[static_cast<std::size_t>(i)] = r.uniform() < 0.5 ? 0 : r.uniform();
      n.d[static_cast<std::size_t>(i)] = -r.uniform() * (trial % 2 == 0 ? 1.0 : 0.0);  // even or varied damping
      for (int j = 0; j < i; ++j)
        if (r.uniform() < 0.6) {
          const double f = r.uniform();
          n.springs[static_cast<std::size_t>(i)].emplace_back(j, f);
          n.springs[static_cast<std::size_t>(j)].emplace_back(i, f);
        }
    }
    for (auto& row : n.springs) std::sort(row.begin(), row.end());
    const auto bounds = massBounds(n);
    const bool byBound = std::all_of(bounds.begin(), bounds.end(), [](const MassBound& b) { return b.value < 4 && b.gamma >= 0 && b.gamma < 2; });
    const auto v = checkStability(n, false, false);  // the verdict alone: the advice has tests of its own
    ASSERT_TRUE(v.exact);
    if (byBound) {
      EXPECT_TRUE(v.stable) << "trial " << trial;
      ++boundStable;
    } else {
      ++(v.stable ? eigenOnlyStable : unstable);
    }
    // The exact verdict agrees with the update run for a while.
    if (!v.stable && v.growth > 1.01) {
      EXPECT_GT(simulate(n, 3000), 1e3) << "trial " << trial;
    } else if (v.stable) {
      EXPECT_LT(simulate(n, 3000), 1e3) << "trial " << trial;
    }
  }
  // Every kind of outcome was met, so the comparison means something.
  EXPECT_GT(boundStable, 100) << eigenOnlyStable << " " << unstable;
  EXPECT_GT(eigenOnlyStable, 100) << boundStable << " " << unstable;
  EXPECT_GT(unstable, 100) << boundStable << " " << eigenOnlyStable;
  RecordProperty("outcomes", fmt::format("{} {} {}", boundStable, eigenOnlyStable, unstable));
}

TEST(Stability, PositiveDampingAndNonPositiveMassesAreNamed) {
  auto fed = uniform(ring(8), 0.2, 0, 0.001);
  fed.d[5] = 0.01;
  const auto v = checkStability(fed);
  EXPECT_FALSE(v.stable);
  ASSERT_FALSE(v.problems.empty());
  EXPECT_THAT(v.problems[0], HasSubstr("positive at mass 5 (d·k_d = 0.01)"));
  EXPECT_THAT(v.problems[0], HasSubstr("feeds energy in"));

  auto infinite = uniform(ring(8), HUGE_VAL);
  EXPECT_THAT(checkStability(infinite).problems.at(0), HasSubstr("not a finite number"));
  auto never = uniform(ring(8), 5.0);
  never.rate = std::nan("");  // scanu never updates then: nothing moves
  EXPECT_TRUE(checkStability(never).stable);
  never.isExtended = true;  // xscanu updates on every sample
  EXPECT_FALSE(checkStability(never).stable);

  auto massless = uniform(ring(8), 0.2);
  massless.m[3] = 0;
  const auto w = checkStability(massless);
  EXPECT_FALSE(w.stable);
  EXPECT_THAT(w.problems.at(0), HasSubstr("mass 3 has m·k_m = 0"));
}

TEST(Stability, OneWaySpringsGiveComplexModesThatOnlyDampingHolds) {
  Topology oneWay{12, {}};
  for (int i = 0; i < 12; ++i) oneWay.links.emplace_back(i, (i + 1) % 12);
  const auto undamped = checkStability(uniform(oneWay, 0.3));
  EXPECT_FALSE(undamped.stable);
  EXPECT_FALSE(undamped.symmetric);
  EXPECT_THAT(undamped.problems.at(0), HasSubstr("complex"));
  EXPECT_GT(undamped.growth, 1.0);
  EXPECT_GT(simulate(uniform(oneWay, 0.3), 20000), 1e3);
  const auto damped = checkStability(uniform(oneWay, 0.1, 0, -0.6));
  EXPECT_TRUE(damped.stable) << damped.growth;
  EXPECT_LT(simulate(uniform(oneWay, 0.1, 0, -0.6), 20000), 1.0);
}

TEST(Stability, ModesRingAtTheFrequencyOfTheDiscreteUpdate) {
  const NetworkModel n = uniform(ring(16), 0.3);  // 44100 / 10 updates per second
  const auto v = checkStability(n);
  ASSERT_EQ(v.modes.size(), 16u);
  EXPECT_NEAR(v.modes[0].lambda, 0, 1e-12);
  // Modes k and 16 - k share λ = 2·k_f·(1 − cos(2πk/16)).
  for (int k = 1; k <= 2; ++k) {
    const double lambda = 0.6 * (1 - std::cos(2 * kPi * k / 16));
    const auto& m = v.modes[static_cast<std::size_t>(2 * k - 1)];
    EXPECT_NEAR(m.lambda, lambda, 1e-12);
    EXPECT_NEAR(m.hz, std::acos(1 - lambda / 2) / (2 * kPi) * 4410, 1e-9);
  }
  EXPECT_DOUBLE_EQ(updatesPerSecond(n), 4410);
  NetworkModel fractional = n;
  fractional.rate = 4.41;  // an update every 5 samples
  EXPECT_DOUBLE_EQ(updatesPerSecond(fractional), 8820);
}

// A random network of either kind: springs both ways alike or not, some
// negative, masses that vary, damping or none, even or varied.
NetworkModel randomNetwork(SeededRandom& r, int len, bool symmetric) {
  NetworkModel n = uniform(Topology{len, {}}, 0.05 + 1.5 * r.uniform());
  const bool varied = r.uniform() < 0.5, damped = r.uniform() < 0.7, evenDamping = r.uniform() < 0.5, negative = r.uniform() < 0.3;
  const double degree = 2 + 4 * r.uniform(), damping = -0.3 * r.uniform() * r.uniform();
  for (int i = 0; i < len; ++i) {
    const auto si = static_cast<std::size_t>(i);
    n.m[si] = varied ? 0.3 + 2 * r.uniform() : 1.0;
    n.c[si] = r.uniform() < 0.5 ? 0 : 0.2 * r.uniform();
    n.d[si] = !damped ? 0 : evenDamping ? damping * n.m[si] : -0.3 * r.uniform() * r.uniform();
    for (int j = 0; j < (symmetric ? i : len); ++j) {
      if (j == i || r.uniform() >= degree / len) continue;
      const double f = negative && r.uniform() < 0.2 ? -0.3 * r.uniform() : r.uniform();
      n.springs[si].emplace_back(j, f);
      if (symmetric) n.springs[static_cast<std::size_t>(j)].emplace_back(i, f);
    }
  }
  for (auto& row : n.springs) std::sort(row.begin(), row.end());
  n.kf = 0.02 + (r.uniform() < 0.5 ? 0.3 : 1.5) * r.uniform();
  n.seconds = 0.5;  // a practical check over 2205 updates
  return n;
}

// Every verdict agrees with the module's own arithmetic run long enough to
// show a growth: a network called stable stays small, one called unstable
// (growing by at least 1e-3 per update) blows up.
TEST(Stability, VerdictsAgreeWithARunOfTheUpdateForRandomNetworksOfEveryKind) {
  SeededRandom r(2024);
  std::map<std::string, int> outcomes;
  for (int trial = 0; trial < 120; ++trial) {
    const int len = trial % 40 == 0 ? 200 + static_cast<int>(r.next() % 101) : trial % 16 == 0 ? 40 + static_cast<int>(r.next() % 24)
                                                                                                 : 2 + static_cast<int>(r.next() % 30);
    const bool symmetric = trial % 2 == 0;
    const NetworkModel n = randomNetwork(r, len, symmetric);
    const bool advise = len <= 8;  // the advice has tests of its own: here only on small networks
    const auto v = checkStability(n, false, advise);
    const std::string what = fmt::format("trial {}: {} masses, {}", trial, len, symmetric ? "symmetric" : "one-way");
    ASSERT_NE(v.method, Method::NotChecked) << what;
    ASSERT_NE(v.method, Method::None) << what;
    if (v.stable) {
      EXPECT_LT(simulate(n, 4000), 1e3) << what;
      ++outcomes[v.method == Method::Practical ? "stable, practical" : "stable"];
    } else if (v.method == Method::Practical || v.growth > 1.003) {
      EXPECT_GT(simulate(n, 8000), 1e3) << what << ", growth " << v.growth;
      ++outcomes[v.method == Method::Practical ? "unstable, practical" : "unstable"];
      if (advise) {
        EXPECT_FALSE(v.causes.empty()) << what;
      }
    } else {
      ++outcomes["slowly growing"];
    }
  }
  std::string seen;
  for (const auto& [k, count] : outcomes) seen += fmt::format("{}: {}; ", k, count);
  EXPECT_GT(outcomes["stable"], 30) << seen;
  EXPECT_GT(outcomes["unstable"], 30) << seen;
  RecordProperty("outcomes", seen);
}

// The advice is safe and tight: the network with the advised value is
// stable by the module's own arithmetic, and one step of the last digit
// beyond it is not (rounded towards stable, two digits).
TEST(Stability, AdviceIsSafeAndTight) {
  Topology oneWay{32, {}};
  for (int i = 0; i < 32; ++i) oneWay.links.emplace_back(i, (i + 1) % 32);
  struct Case {
    const char* what;
    NetworkModel n;
    std::string advice;
  };
  auto grid = uniform(makeTopology({"grid", {{"rows", 6}, {"cols", 10}}}), 0.01, -0.01, 0);
  auto fed = uniform(ring(24), 0.2, 0, -0.01);
  fed.d[7] = 0.5;
  const std::vector<Case> cases = {
      {"a one-way ring of 32 with d = -0.05", uniform(oneWay, 0.01, 0, -0.05), "k_f ≤ 0.0012 keeps this network stable"},
      {"an undamped one-way ring: damping mends it", uniform(oneWay, 0.01), "d ≤ -0.14 at every mass keeps this network stable"},
      {"a grid with negative centring", grid, "c·k_c ≥ 0 at every mass keeps this network stable"},
      {"one mass fed energy among damped ones", fed, "d·k_d ≤ 0.1 at every mass keeps this network stable"},
  };
  for (const auto& c : cases) {
    const auto v = checkStability(c.n);
    EXPECT_FALSE(v.stable) << c.what;
    EXPECT_THAT(v.advice, HasSubstr(c.advice)) << c.what << "\n" << (v.problems.empty() ? "" : v.problems[0]);
  }
  // Mended as advised, each stays bounded when run; past the advice it grows.
  struct Mend {
    const char* what;
    NetworkModel safe, beyond;
  };
  auto fedSafe = fed, fedBeyond = fed;
  fedSafe.d[7] = 0.1;
  fedBeyond.d[7] = 0.15;
  auto oneWayDamped = uniform(oneWay, 0.01, 0, -0.14), oneWayUnder = uniform(oneWay, 0.01, 0, -0.1);
  for (const Mend& m : {Mend{"k_f", uniform(oneWay, 0.0012, 0, -0.05), uniform(oneWay, 0.002, 0, -0.05)}, Mend{"damping", oneWayDamped, oneWayUnder},
                        Mend{"positive damping", fedSafe, fedBeyond}}) {
    EXPECT_TRUE(checkStability(m.safe).stable) << m.what;
    EXPECT_FALSE(checkStability(m.beyond).stable) << m.what;
    EXPECT_LT(simulate(m.safe, 20000), 10) << m.what;
    EXPECT_GT(simulate(m.beyond, 20000), 1e3) << m.what;
  }
}

// The stiff string's partials stretch as a bending beam's do; the network
// of neighbours and second neighbours alike (its old form) flattens them.
TEST(Stability, TheStiffStringsPartialsStretch) {
  const auto partials = [](const std::vector<double>& table, int len) {
    NetworkModel n = uniform(Topology{len, {}}, 1.0);
    for (int i = 0; i < len; ++i)
      for (int j = 0; j < len; ++j)
        if (const double f = table[static_cast<std::size_t>(i * len + j)]; i != j && f != 0) n.springs[static_cast<std::size_t>(i)].emplace_back(j, f);
    std::vector<double> hz;
    for (const auto& m : checkStability(n).modes)
      if (m.lambda > 1e-9) hz.push_back(m.hz);  // above the free string's motion as a whole
    return hz;
  };
  const ShapeArgs stiff{"stiff", {{"masses", 48}}};
  const auto table = stiffStringTable(stiff);
  EXPECT_DOUBLE_EQ(table[1], kStiffTension + 4 * kStiffBending);  // mass 1 pulls on mass 0
  EXPECT_DOUBLE_EQ(table[2], -kStiffBending);                     // mass 2 pushes
  const auto hz = partials(table, 48);
  ASSERT_GE(hz.size(), 8u);
  std::string ratios;
  for (std::size_t k = 1; k < 8; ++k) {
    const double r = hz[k] / (static_cast<double>(k + 1) * hz[0]);
    EXPECT_GT(r, k == 1 ? 1.0 : hz[k - 1] / (static_cast<double>(k) * hz[0])) << "partial " << k + 1;
    ratios += fmt::format("{:.4f} ", r);
  }
  EXPECT_GE(hz[7] / (8 * hz[0]), 1.02) << ratios;
  RecordProperty("f_n_over_n_f1", ratios);
  const auto flat = partials(stiffnessTable(makeTopology({"second-neighbour", {{"masses", 48}}}), 0.1), 48);
  EXPECT_LT(flat[7] / (8 * flat[0]), 1.0);
  // Its negative springs put λ below the Gershgorin bound's low side; the
  // exact check still finds the limit: λ_max ≤ 4·tension + 16·bending.
  NetworkModel n = uniform(Topology{48, {}}, 4.0 / (4 * kStiffTension + 16 * kStiffBending) * 1.05);
  for (int i = 0; i < 48; ++i)
    for (int j = 0; j < 48; ++j)
      if (const double f = table[static_cast<std::size_t>(i * 48 + j)]; i != j && f != 0) n.springs[static_cast<std::size_t>(i)].emplace_back(j, f);
  EXPECT_FALSE(checkStability(n).stable);
  n.kf = 4.0 / (4 * kStiffTension + 16 * kStiffBending);
  EXPECT_TRUE(checkStability(n).stable);
}

// Past the sizes the check takes on: the per-mass bound where it proves,
// a plain "not checked" otherwise, at once.
TEST(Stability, NetworksPastTheCheckedSizesAreProvenByTheBoundOrNotChecked) {
  Topology bothWays{kMostCheckedMasses + 1, {}};
  for (int i = 0; i < bothWays.masses; ++i) {
    bothWays.links.emplace_back(i, (i + 1) % bothWays.masses);
    bothWays.links.emplace_back((i + 1) % bothWays.masses, i);
  }
  std::sort(bothWays.links.begin(), bothWays.links.end());
  auto big = uniform(bothWays, 0.3, 0.01, -0.01);
  for (auto& row : big.springs) std::sort(row.begin(), row.end());
  const auto proven = checkStability(big);
  EXPECT_TRUE(proven.stable);
  EXPECT_EQ(proven.method, Method::Proven);
  Topology oneWay{kMostCheckedMasses + 1, {}};
  for (int i = 0; i < oneWay.masses; ++i) oneWay.links.emplace_back(i, (i + 1) % oneWay.masses);
  const auto unknown = checkStability(uniform(oneWay, 0.01, 0, -0.05));
  EXPECT_EQ(unknown.method, Method::NotChecked);
  ASSERT_FALSE(unknown.problems.empty());
  EXPECT_THAT(unknown.problems[0], HasSubstr("not checked: with 4097 masses and 4097 springs it is past what the check takes on"));
  // NaN in a table: named, never judged.
  auto nan = uniform(ring(8), 0.2);
  nan.c[3] = std::nan("");
  EXPECT_THAT(checkStability(nan).problems.at(0), HasSubstr("not a finite number"));
}

TEST(Stability, AdviceIsRoundedDownToTwoDigits) {
  EXPECT_DOUBLE_EQ(roundDownForAdvice(0.3149), 0.31);
  EXPECT_LE(roundDownForAdvice(0.31), 0.31);
  EXPECT_GE(roundDownForAdvice(0.31), 0.3099999);
  EXPECT_DOUBLE_EQ(roundDownForAdvice(0.99999999), 0.99);
  EXPECT_DOUBLE_EQ(roundDownForAdvice(257.3), 250);
}

TEST(Stability, MatrixTextsAreReadAsTheModuleReadsThem) {
  bool valid = false;
  EXPECT_THAT(readMatrixLinks("<MATRIX>\n1\n2 3\n0 9\n-1 2\n\n1 2 trailing\n# a comment\n0 1\n", 5, valid),
              ElementsAre(Pair(1, 2), Pair(2, 3), Pair(1, 2), Pair(1, 2)));  // a blank line reads its entry twice: the same bit
  EXPECT_TRUE(valid);
  EXPECT_THAT(readMatrixLinks("<MATRIX>\r\n0 1\r\n</MATRIX>\r\n2 3\n", 5, valid), ElementsAre(Pair(0, 1)));
  EXPECT_TRUE(valid);
  EXPECT_THAT(readMatrixLinks(" <MATRIX>\n0 1\n", 5, valid), ElementsAre());
  EXPECT_FALSE(valid);
  EXPECT_THAT(readMatrixLinks("<MATRIX>\n4 3", 5, valid), ElementsAre(Pair(4, 3)));
}

}  // namespace
}  // namespace plovex::render
