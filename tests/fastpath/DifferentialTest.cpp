// The fast kernels against the reference, bit for bit.  Every case builds the
// same network and scanner in several engines, one running the
// straightforward loops and one per fast kernel this processor has, drives
// them with the same seeded force, k-inputs, table edits and injected
// values, and compares every output sample and every state vector after
// every control period.

#include "Harness.h"

#include <scansyn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using plovex::test::A;
using plovex::test::ModuleHarness;

enum class Family { Dense, Extended };
// Shapes of the spring matrix.  Full: every pair; Diagonal: every pair and
// each mass with itself; Sparse: a random tenth; Banded: up to two
// neighbours each way; Ring; Empty: no springs; Table: an extended matrix
// from a table (every bit set).
enum class Shape { Full, Diagonal, Sparse, Banded, Ring, Empty, Table };

struct Case {
  std::string name;
  Family family = Family::Dense;
  int len = 8;
  Shape shape = Shape::Full;
  int ksmps = 32;
  int order = 4;
  double rate = 4;       // update period in samples
  bool outTable = false; // a negative id: the positions go to a table
  bool hammer = false;   // a continuous hammer (k_y not 0)
  bool specials = false; // NaN, inf, -0 and subnormals injected
  bool zeros = false;    // at rest: every position, velocity, force and table value +0 or -0
  int periods = 0;       // 0: enough for about two dozen updates
  bool run = false;      // the trajectory is consecutive masses (one run)
  bool display = false;  // a display window: the history stays in its arrays
  unsigned seed = 1;
};

std::string shapeName(Shape s) {
  switch (s) {
    case Shape::Full: return "full";
    case Shape::Diagonal: return "diagonal";
    case Shape::Sparse: return "sparse";
    case Shape::Banded: return "banded";
    case Shape::Ring: return "ring";
    case Shape::Empty: return "empty";
    case Shape::Table: return "table";
  }
  return "?";
}

// Values that the arithmetic treats specially.
double special(std::mt19937& rng) {
  static const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  -0.0,
                                  0.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  -3e-320,
                                  1e-310,
                                  std::numeric_limits<double>::max(),
                                  -1e300};
  return values[std::uniform_int_distribution<int>(0, std::size(values) - 1)(rng)];
}

// A bit-exact comparison that says where two runs part.  Two NaNs match
// whatever their sign and payload: when two NaNs meet in an addition or a
// product, which one comes out depends on the order in which the compiler
// hands the operands to the machine, which the source does not fix (the
// same straightforward loop built by two compilers may differ there).  Every
// other bit, -0 and subnormals included, must match.
::testing::AssertionResult sameBits(const char* what, const double* ref, const double* got, int n) {
  if (n <= 0 || std::memcmp(ref, got, sizeof(double) * static_cast<std::size_t>(n)) == 0)
    return ::testing::AssertionSuccess();
  for (int i = 0; i < n; i++) {
    if (std::isnan(ref[i]) && std::isnan(got[i])) continue;
    if (std::memcmp(&ref[i], &got[i], sizeof(double)) != 0) {
      std::uint64_t a, b;
      std::memcpy(&a, &ref[i], 8);
      std::memcpy(&b, &got[i], 8);
      return ::testing::AssertionFailure() << what << "[" << i << "]: reference " << ref[i] << " (0x"
                                           << std::hex << a << "), fast " << got[i] << " (0x" << b
                                           << std::dec << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// The table numbers of a case.
enum Tab : int { kMass = 1, kCentre, kDamp, kStiff, kShape, kVel, kTraj, kCopy, kOut = 20 };

// One engine running the case with one kernel choice.
struct Side {
  explicit Side(const Case& c, int choice) : h(options(c)) {
    auto* handle = h.engine.handle();
    EXPECT_EQ(handle->CreateGlobalVariable(handle, SCANSYN_KERNELS_NAME, sizeof(int)), 0);
    *static_cast<int*>(handle->QueryGlobalVariable(handle, SCANSYN_KERNELS_NAME)) = choice;
  }
  static plovex::EngineOptions options(const Case& c) {
    plovex::EngineOptions o;
    o.ksmps = c.ksmps;
    return o;
  }

  ModuleHarness h;
  std::unique_ptr<plovex::NoteInstance> note;
  // Network state, whichever family.
  double *x0 = nullptr, *x1 = nullptr, *x2 = nullptr, *x3 = nullptr, *v = nullptr, *ext = nullptr;
  std::int32_t* idx = nullptr;
  std::int32_t* exti = nullptr;
  const void* plan = nullptr;
  const char* kernels = "reference";
  // Inputs the case moves between periods.
  double *km, *kf, *kc, *kd, *kx, *ky, *kamp = nullptr, *kfreq = nullptr;
  double* force = nullptr;
  double* out = nullptr;  // the scanner's output
};

class Twins {
 public:
  explicit Twins(const Case& c) : c_(c), rng_(c.seed) {
    makeInputs();
    sides_.push_back(std::make_unique<Side>(c, SCSN_KERNELS_REFERENCE));
    for (int choice : {SCSN_KERNELS_PLAIN, SCSN_KERNELS_AVX2, SCSN_KERNELS_AVX512}) {
      const scsn_kernels* k = scsn_kernels_for(choice);
      bool seen = false;
      for (const char* name : kernelNames_) seen = seen || std::strcmp(name, k->name) == 0;
      if (seen) continue;  // not on this processor: the choice fell back
      kernelNames_.push_back(k->name);
      sides_.push_back(std::make_unique<Side>(c, choice));
    }
    for (auto& s : sides_) build(*s);
  }

  // Runs the case; the first difference fails the test.
  void run() {
    for (auto& s : sides_) ASSERT_TRUE(s->note->init()) << s->h.sink.initErrors().size();
    for (std::size_t i = 0; i < sides_.size(); i++) locate(*sides_[i], i);
    ASSERT_EQ(sides_[0]->plan, nullptr);
    for (std::size_t i = 1; i < sides_.size(); i++) ASSERT_NE(sides_[i]->plan, nullptr);
    // Every kernel keeps the real-time rules: nothing is allocated in a
    // performance call (where the allocation guard is available).
    std::vector<std::unique_ptr<plovex::test::AllocationGuard>> guards;
    if (plovex::test::AllocationGuard::available())
      for (auto& s : sides_) guards.push_back(std::make_unique<plovex::test::AllocationGuard>(s->h.engine));
    int periods = c_.periods;
    if (periods == 0) periods = std::max(3, static_cast<int>(std::ceil(24.0 * std::ceil(c_.rate) / c_.ksmps)));
    std::vector<const double*> firstX1;
    for (auto& s : sides_) firstX1.push_back(s->x1);
    for (int p = 0; p < periods; p++) {
      // A fast step may hand the history arrays round: found afresh.
      for (std::size_t i = 0; i < sides_.size(); i++) locate(*sides_[i], i);
      perturb();
      for (auto& s : sides_) s->note->perform();
      for (std::size_t i = 0; i < sides_.size(); i++) locate(*sides_[i], i);
      for (std::size_t i = 1; i < sides_.size(); i++) {
        SCOPED_TRACE(std::string("kernels ") + sides_[i]->kernels + ", period " + std::to_string(p));
        compare(*sides_[0], *sides_[i]);
        if (::testing::Test::HasFailure()) return;
      }
    }
    for (std::size_t i = 0; i < guards.size(); i++)
      EXPECT_EQ(guards[i]->allocations(), 0) << sides_[i]->kernels << ": " << guards[i]->firstOffender();
    // A display window shows x1's array: its history stays where it was.
    if (c_.display) {
      for (std::size_t i = 0; i < sides_.size(); i++) EXPECT_EQ(sides_[i]->x1, firstX1[i]) << sides_[i]->kernels;
    }
  }

  const std::vector<const char*>& kernels() const { return kernelNames_; }

  ~Twins() {
    if (!matrixPath_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(matrixPath_, ignored);
    }
  }
  Twins(const Twins&) = delete;
  Twins& operator=(const Twins&) = delete;

 private:
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  double maybeSpecial(double v, double p) { return c_.specials && chance(p) ? special(rng_) : v; }
  // At rest, only the signs of the zeros tell the kernels' sums apart.
  double orZero(double v) { return c_.zeros ? (chance(0.5) ? 0.0 : -0.0) : v; }

  bool joined(int i, int j) {
    const int n = c_.len;
    switch (c_.shape) {
      case Shape::Full: return i != j;
      case Shape::Diagonal:
      case Shape::Table: return true;
      case Shape::Sparse: return chance(0.1);
      case Shape::Banded: return i != j && std::abs(i - j) <= 2;
      case Shape::Ring: return n > 1 && (j == (i + 1) % n || j == (i + n - 1) % n);
      case Shape::Empty: return false;
    }
    return false;
  }

  void makeInputs() {
    const int n = c_.len;
    const auto un = static_cast<std::size_t>(n);
    mass_.resize(un);
    centre_.resize(un);
    damp_.resize(un);
    vel_.resize(un);
    copy_.resize(un);
    for (int i = 0; i < n; i++) {
      mass_[i] = maybeSpecial(uniform(0.5, 2.0), 0.02);
      centre_[i] = orZero(maybeSpecial(uniform(0.0, 0.05), 0.02));
      damp_[i] = orZero(maybeSpecial(uniform(-0.02, 0.0), 0.02));
      vel_[i] = orZero(maybeSpecial(uniform(-1e-3, 1e-3), 0.02));
      copy_[i] = orZero(maybeSpecial(uniform(-0.5, 0.5), 0.02));
    }
    // Stiffness: a scale that keeps the network within reach of stable.
    stiff_.assign(un * un, 0.0);
    std::ostringstream matrix;
    matrix << "<MATRIX>\n";
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) {
        if (!joined(i, j)) continue;
        double s = uniform(-0.1, 1.0) / n;
        if (chance(0.05)) s = 0.0;  // a zero entry among the joined ones
        stiff_[static_cast<std::size_t>(i) * un + j] = maybeSpecial(s, 0.002);
        matrix << i << ' ' << j << '\n';
      }
    }
    matrix << "</MATRIX>\n";
    matrixText_ = matrix.str();
    const int shapeLen = chance(0.7) ? 16 : pick(1, 2 * n + 3);
    shape_.resize(static_cast<std::size_t>(shapeLen));
    for (int k = 0; k < shapeLen; k++)
      shape_[k] = orZero(maybeSpecial(std::sin(3.14159 * k / shapeLen) * 0.1, 0.02));
    if (c_.run) {
      // Masses t0, t0 + 1, ...: the scanner finds these points in vectors.
      const int tlen = pick(1, n);
      const int t0 = pick(0, n - tlen);
      traj_.resize(static_cast<std::size_t>(tlen));
      for (int k = 0; k < tlen; k++) traj_[k] = t0 + k + (chance(0.3) ? 0.5 : 0.0);
    } else {
      const int tlen = pick(1, std::min(300, 2 * n + 5));
      traj_.resize(static_cast<std::size_t>(tlen));
      for (int k = 0; k < tlen; k++) traj_[k] = pick(0, n - 1) + (chance(0.3) ? 0.5 : 0.0);
    }
    struck_ = chance(0.7);
    // k_f, k_c, k_d, k_x, k_y, k_amp, k_freq as the note starts.
    start_ = {uniform(0.2, 1.0), uniform(0.0, 1.0), uniform(0.0, 1.0), uniform(0.0, 1.0),
              c_.hammer ? uniform(-0.01, 0.01) : 0.0, uniform(0.1, 2.0), uniform(0.0, 2000.0)};
    if (c_.zeros && chance(0.5)) start_[0] = -start_[0];  // a negative k_f turns +0 differences into -0
    if (c_.family == Family::Extended && c_.shape != Shape::Table) {
      matrixPath_ = (std::filesystem::temp_directory_path() /
                     ("plovex-differential-" + std::to_string(::getpid()) + "-" + c_.name + ".mat"))
                        .string();
      std::ofstream(matrixPath_) << matrixText_;
    }
  }

  void build(Side& s) {
    auto& h = s.h;
    h.table(kMass, mass_);
    h.table(kCentre, centre_);
    h.table(kDamp, damp_);
    h.table(kStiff, stiff_);
    h.table(kShape, struck_ ? shape_ : copy_);
    h.table(kVel, vel_);
    h.table(kTraj, traj_);
    h.table(kOut, std::vector<double>(static_cast<std::size_t>(c_.len), 0.0));
    s.note = h.note();
    auto& note = *s.note;
    const double esr = h.engine.options().sampleRate;
    s.km = note.value(1.0);
    s.kf = note.value(start_[0]);
    s.kc = note.value(start_[1]);
    s.kd = note.value(start_[2]);
    s.kx = note.value(start_[3]);
    s.ky = note.value(start_[4]);
    s.force = note.audio();
    const double init = struck_ ? -kShape : kShape;
    const double id = c_.outTable ? -kOut : 3;
    const A f = c_.family == Family::Dense ? A{double(kStiff)}
                : c_.shape == Shape::Table  ? A{double(kStiff)}
                                            : A{matrixPath_};
    const std::vector<A> args = {init, c_.rate / esr, double(kVel), double(kMass), f, double(kCentre),
                                 double(kDamp), s.km, s.kf, s.kc, s.kd, 0.25, 0.75, s.kx, s.ky, s.force,
                                 c_.display ? 1.0 : 0.0, id};
    if (c_.family == Family::Dense) {
      records_.push_back(h.add<PSCSNU>(note, "scanu", args));
    } else {
      records_.push_back(h.add<PSCSNUX>(note, "xscanu", args));
    }
    if (!c_.outTable) {
      s.out = note.audio();
      s.kamp = note.value(start_[5]);
      s.kfreq = note.value(start_[6]);
      h.add(note, c_.family == Family::Dense ? "scans" : "xscans",
            {s.out, s.kamp, s.kfreq, double(kTraj), 3.0, double(c_.order)});
    }
  }

  // The state of a side's network, after set-up.
  template <class Net>
  static void fields(Side& s, Net* p) {
    s.x0 = p->x0;
    s.x1 = p->x1;
    s.x2 = p->x2;
    s.x3 = p->x3;
    s.v = p->v;
    s.ext = p->ext;
    s.idx = &p->idx;
    s.exti = &p->exti;
    s.plan = p->plan;
    s.kernels = p->plan != nullptr ? p->plan->k->name : "reference";
  }

  void locate(Side& s, std::size_t i) {
    if (c_.family == Family::Dense)
      fields(s, static_cast<PSCSNU*>(records_[i]));
    else
      fields(s, static_cast<PSCSNUX*>(records_[i]));
  }

  // The same changes, to every side: force, k-inputs, table values and
  // positions, as a player and other opcodes would make them.
  void perturb() {
    std::vector<double> force(static_cast<std::size_t>(c_.ksmps));
    for (double& x : force) x = orZero(maybeSpecial(uniform(-0.01, 0.01), 0.002));
    struct Move {
      int which;
      double value;
    };
    std::vector<Move> moves;
    if (chance(0.3)) {
      const int which = pick(0, 7);
      double value = 0;
      switch (which) {
        case 0: value = uniform(0.5, 2.0); break;            // k_m
        case 1: value = uniform(0.0, 1.0); break;            // k_f
        case 2: value = uniform(0.0, 1.0); break;            // k_c
        case 3: value = uniform(0.0, 1.0); break;            // k_d
        case 4: value = uniform(-0.5, 1.5); break;           // k_x
        case 5: value = c_.hammer ? uniform(-0.01, 0.01) : (chance(0.5) ? 0.0 : -0.0); break;  // k_y
        case 6: value = uniform(0.1, 2.0); break;            // k_amp
        default: value = chance(0.9) ? uniform(0.0, 3000.0) : uniform(-1e6, 1e6); break;  // k_freq
      }
      moves.push_back({which, maybeSpecial(value, 0.1)});
    }
    // Table values may change between periods (another network's output
    // table may be any of them).
    int table = 0, entry = 0;
    double tableValue = 0;
    if (chance(0.1)) {
      table = pick(0, 3);
      entry = pick(0, table == 3 ? static_cast<int>((struck_ ? shape_ : copy_).size()) - 1 : c_.len - 1);
      tableValue = maybeSpecial(table == 0 ? uniform(0.5, 2.0) : orZero(uniform(-0.05, 0.05)), 0.3);
    }
    // A position or velocity set from outside, as xscansmap does.
    int vec = -1, mass = 0;
    double posValue = 0;
    if (chance(c_.specials ? 0.2 : 0.05)) {
      vec = pick(0, 4);
      mass = pick(0, c_.len - 1);
      posValue = orZero(maybeSpecial(uniform(-0.1, 0.1), 0.5));
    }
    // At rest the additions soon turn every zero into +0: each period
    // starts from zeros of drawn signs.
    std::vector<double> zeros;
    if (c_.zeros)
      for (int k = 0; k < 6 * c_.len; k++) zeros.push_back(orZero(0.0));
    for (auto& sp : sides_) {
      Side& s = *sp;
      std::copy(force.begin(), force.end(), s.force);
      if (c_.zeros) {
        double* vecs[] = {s.x0, s.x1, s.x2, s.x3, s.v, s.ext};
        for (int q = 0; q < 6; q++) std::copy_n(zeros.begin() + q * c_.len, c_.len, vecs[q]);
      }
      for (const Move& m : moves) {
        double* slots[] = {s.km, s.kf, s.kc, s.kd, s.kx, s.ky, s.kamp, s.kfreq};
        if (slots[m.which] != nullptr) *slots[m.which] = m.value;
      }
      if (tableValue != 0 || table != 0) {
        const int numbers[] = {kMass, kCentre, kDamp, kShape};
        s.h.engine.findTable(numbers[table])->ftable[entry] = tableValue;
      }
      if (vec >= 0) {
        double* vecs[] = {s.x0, s.x1, s.x2, s.x3, s.v};
        vecs[vec][mass] = posValue;
      }
    }
  }

  void compare(Side& ref, Side& fast) {
    const int n = c_.len;
    EXPECT_TRUE(sameBits("x0", ref.x0, fast.x0, n));
    EXPECT_TRUE(sameBits("x1", ref.x1, fast.x1, n));
    EXPECT_TRUE(sameBits("x2", ref.x2, fast.x2, n));
    EXPECT_TRUE(sameBits("x3", ref.x3, fast.x3, n));
    EXPECT_TRUE(sameBits("v", ref.v, fast.v, n));
    EXPECT_TRUE(sameBits("ext", ref.ext, fast.ext, n));
    EXPECT_EQ(*ref.idx, *fast.idx);
    EXPECT_EQ(*ref.exti, *fast.exti);
    if (ref.out != nullptr) {
      EXPECT_TRUE(sameBits("scanner output", ref.out, fast.out, c_.ksmps));
    }
    if (c_.outTable) {
      EXPECT_TRUE(sameBits("output table", ref.h.engine.findTable(kOut)->ftable,
                           fast.h.engine.findTable(kOut)->ftable, n));
    }
  }

  Case c_;
  std::mt19937 rng_;
  std::vector<double> mass_, centre_, damp_, vel_, copy_, stiff_, shape_, traj_;
  std::string matrixText_, matrixPath_;
  bool struck_ = true;
  std::vector<double> start_;
  std::vector<void*> records_;
  std::vector<const char*> kernelNames_;
  std::vector<std::unique_ptr<Side>> sides_;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Every length from 1 to 300, each with a drawn configuration.
  const Shape shapes[] = {Shape::Full, Shape::Diagonal, Shape::Sparse, Shape::Banded, Shape::Ring, Shape::Empty};
  const int blocks[] = {1, 7, 32, 1024};
  const double rates[] = {0.5, 1, 3, 4.5, 40};
  for (int len = 1; len <= 300; len++) {
    std::mt19937 rng(static_cast<unsigned>(len) * 7919u);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    Case c;
    c.seed = static_cast<unsigned>(len) * 104729u;
    c.len = len;
    c.family = pick(2) == 0 ? Family::Dense : Family::Extended;
    c.shape = shapes[pick(6)];
    if (c.family == Family::Extended && len <= 24 && pick(4) == 0) c.shape = Shape::Table;
    c.ksmps = blocks[pick(4)];
    c.order = 1 + pick(4);
    c.rate = rates[pick(5)];
    // Keep the work of a case bounded: at most 64 updates a period.
    if (c.ksmps / std::ceil(c.rate) > 64) c.rate = c.ksmps / 64.0;
    c.outTable = pick(5) == 0;
    c.hammer = pick(3) == 0;
    c.specials = pick(3) == 0;
    c.run = pick(3) == 0;
    c.name = "len" + std::to_string(len) + "_" + (c.family == Family::Dense ? "dense" : "extended") + "_" +
             shapeName(c.shape) + "_k" + std::to_string(c.ksmps) + "_o" + std::to_string(c.order) +
             (c.hammer ? "_hammer" : "") + (c.specials ? "_specials" : "") + (c.outTable ? "_table" : "") +
             (c.run ? "_run" : "");
    out.push_back(c);
  }
  // Every block size with every order, on the reference voice's shape, its
  // trajectory drawn or a run of consecutive masses.
  for (int k : blocks) {
    for (int order = 1; order <= 4; order++) {
      for (Family fam : {Family::Dense, Family::Extended}) {
       for (bool run : {false, true}) {
        Case c;
        c.run = run;
        c.family = fam;
        c.len = 128;
        c.shape = Shape::Full;
        c.ksmps = k;
        c.order = order;
        c.rate = k == 1024 ? 64 : 7;
        c.seed = static_cast<unsigned>(k * 10 + order);
        c.name = std::string("voice_") + (fam == Family::Dense ? "dense" : "extended") + "_k" +
                 std::to_string(k) + "_o" + std::to_string(order) + (run ? "_run" : "");
        out.push_back(c);
       }
      }
    }
  }
  // Long rings updated on every sample, with and without a hammer, and
  // with every kind of value thrown in.
  for (Family fam : {Family::Dense, Family::Extended}) {
    for (int variant = 0; variant < 3; variant++) {
      Case c;
      c.family = fam;
      c.len = 1024;
      c.shape = Shape::Ring;
      c.ksmps = 32;
      c.rate = 0.5;
      c.hammer = variant == 1;
      c.specials = variant == 2;
      c.periods = 4;
      c.seed = 4242u + static_cast<unsigned>(variant);
      c.name = std::string("ring1024_") + (fam == Family::Dense ? "dense" : "extended") +
               (variant == 1 ? "_hammer" : variant == 2 ? "_specials" : "");
      out.push_back(c);
    }
  }
  // Networks at rest in signed zeros, where a sum started from -0, or its
  // terms taken in another order, shows in the sign of a zero.
  for (Family fam : {Family::Dense, Family::Extended}) {
    for (Shape shape : {Shape::Ring, Shape::Banded, Shape::Full}) {
      for (int len : {3, 4, 37, 130}) {
        for (bool display : {false, true}) {
          Case c;
          c.family = fam;
          c.len = len;
          c.shape = shape;
          c.ksmps = 32;
          c.rate = 32;  // one update a period, each from fresh signs
          c.zeros = true;
          c.display = display;
          c.periods = 16;
          c.seed = 6007u + 31u * static_cast<unsigned>(len) + 7u * static_cast<unsigned>(shape) + (display ? 1u : 0u);
          c.name = std::string("zeros_") + (fam == Family::Dense ? "dense_" : "extended_") + shapeName(shape) +
                   "_len" + std::to_string(len) + (display ? "_display" : "");
          out.push_back(c);
        }
      }
    }
  }
  // With a display window the fast step moves the history within its
  // arrays (x1 taking x0 block by block) rather than handing them round.
  for (Family fam : {Family::Dense, Family::Extended}) {
    for (Shape shape : {Shape::Ring, Shape::Banded, Shape::Full, Shape::Sparse}) {
      for (int len : {40, 200}) {
        Case c;
        c.family = fam;
        c.len = len;
        c.shape = shape;
        c.ksmps = 32;
        c.rate = shape == Shape::Full ? 7 : 1;
        c.display = true;
        c.specials = len == 200;
        c.seed = 5150u + static_cast<unsigned>(len) + 7u * static_cast<unsigned>(shape);
        c.name = std::string("display_") + (fam == Family::Dense ? "dense_" : "extended_") + shapeName(shape) +
                 "_len" + std::to_string(len) + (c.specials ? "_specials" : "");
        out.push_back(c);
      }
    }
  }
  // Update periods that are never reached, reached on every sample (below
  // one sample the fraction is limited), or not a number (the families
  // differ there).
  const std::pair<double, const char*> oddRates[] = {{std::numeric_limits<double>::quiet_NaN(), "nan"},
                                                     {std::numeric_limits<double>::infinity(), "inf"},
                                                     {0.0, "zero"},
                                                     {-3.0, "negative"},
                                                     {0.25, "a_quarter_sample"},
                                                     {1e-300, "far_below_a_sample"},
                                                     {3e9, "beyond_the_counter"},
                                                     {2147483647.0, "the_counter_top"}};
  for (const auto& [rate, rateName] : oddRates) {
    for (Family fam : {Family::Dense, Family::Extended}) {
      for (bool table : {false, true}) {
        Case c;
        c.family = fam;
        c.len = 16;
        c.shape = Shape::Banded;
        c.ksmps = 7;
        c.rate = rate;
        c.outTable = table;
        c.periods = 6;
        c.seed = 7u;
        c.name = std::string("rate_") + rateName + (fam == Family::Dense ? "_dense" : "_extended") +
                 (table ? "_table" : "");
        out.push_back(c);
      }
    }
  }
  // Full networks with a continuous hammer and specials, every block size.
  for (int k : blocks) {
    Case c;
    c.family = k % 2 ? Family::Dense : Family::Extended;
    c.len = 37;
    c.shape = Shape::Diagonal;
    c.ksmps = k;
    c.rate = k == 1024 ? 32 : 1;
    c.hammer = true;
    c.specials = true;
    c.seed = 99u + static_cast<unsigned>(k);
    c.name = "hammered_specials_k" + std::to_string(k);
    out.push_back(c);
  }
  return out;
}

class Differential : public ::testing::TestWithParam<Case> {};

TEST_P(Differential, FastKernelsGiveTheReferenceBits) {
  Twins twins(GetParam());
  twins.run();
}

INSTANTIATE_TEST_SUITE_P(Cases, Differential, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The choice a host makes through the global is the one a network runs.
TEST(DifferentialKernels, TheHostChoosesTheKernelsAndTheReferenceHasNoPlan) {
  for (int choice : {SCSN_KERNELS_REFERENCE, SCSN_KERNELS_PLAIN, SCSN_KERNELS_AUTO}) {
    Case c;
    c.name = "choice" + std::to_string(choice);
    c.len = 4;
    Side s(c, choice);
    ModuleHarness& h = s.h;
    h.table(kMass, std::vector<double>(4, 1.0));
    h.table(kCentre, std::vector<double>(4, 0.0));
    h.table(kDamp, std::vector<double>(4, 0.0));
    h.table(kStiff, std::vector<double>(16, 0.0));
    h.table(kShape, std::vector<double>(4, 0.0));
    h.table(kVel, std::vector<double>(4, 0.0));
    auto note = h.note();
    auto* p = h.add<PSCSNU>(*note, "scanu",
                            {double(kShape), 0.01, double(kVel), double(kMass), double(kStiff), double(kCentre),
                             double(kDamp), 1.0, 0.0, 0.0, 0.0, 0.25, 0.75, 0.5, 0.0, note->audio(), 0.0, 1.0});
    ASSERT_TRUE(note->init());
    if (choice == SCSN_KERNELS_REFERENCE) {
      EXPECT_EQ(p->plan, nullptr);
    } else {
      ASSERT_NE(p->plan, nullptr);
      EXPECT_STREQ(p->plan->k->name, scsn_kernels_for(choice)->name);
    }
  }
  // Auto takes the widest this processor has, and plain is always there.
  EXPECT_STREQ(scsn_kernels_for(SCSN_KERNELS_PLAIN)->name, "plain");
  EXPECT_EQ(scsn_kernels_for(SCSN_KERNELS_AUTO), scsn_kernels_for(SCSN_KERNELS_AVX512));
}

}  // namespace
