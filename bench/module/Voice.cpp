/*
 * Sets up one note on a plovex engine and runs it a block at a time for the timing loops. The
 * constructor loads the module, stores the kernel choice, fills the tables and adds the opcodes,
 * and period() then feeds the next stretch of force into the buffer the network reads before
 * performing the note. The state queries read the network opcode's own structure through an
 * untyped pointer, so the configured family decides each cast.
 */
#include "Voice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace bench {
namespace {

enum Tab : int { kMass = 1, kCentre, kDamp, kStiff, kShape, kVel, kTraj };

plovex::EngineOptions options(const VoiceConfig& c) {
  plovex::EngineOptions o;
  o.sampleRate = kSampleRate;
  o.ksmps = kBlock;
  o.flushDenormals = c.flushDenormals;
  return o;
}

// Dense stiffness: neighbours 0.1, every other pair 0.001 (full) or nothing
// (ring); the diagonal empty.
std::vector<double> stiffness(int len, Springs springs) {
  const auto n = static_cast<std::size_t>(len);
  std::vector<double> f(n * n, 0.0);
  for (std::size_t i = 0; i < n; i++) {
    for (std::size_t j = 0; j < n; j++) {
      // Adding n - 1 instead of subtracting 1 keeps the unsigned index from wrapping: with n =
      // 128, mass 0 has neighbours 1 and 127.
      const bool neighbour = j == (i + 1) % n || j == (i + n - 1) % n;
      if (neighbour)
        f[i * n + j] = 0.1;
      else if (springs == Springs::Full && i != j)
        f[i * n + j] = 0.001;
    }
  }
  return f;
}

// The same connections as a matrix file; written once per shape and size.
std::string matrixFile(int len, Springs springs) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("plovex-bench-" + std::string(springs == Springs::Ring ? "ring-" : "full-") +
                     std::to_string(len) + ".mat");
  // The name depends only on shape and size, so a later voice of the same kind overwrites the file
  // with the same content.
  std::ofstream out(path);
  out << "<MATRIX>\n";
  for (int i = 0; i < len; i++)
    for (int j = 0; j < len; j++)
      if (springs == Springs::Full ? i != j : (j == (i + 1) % len || j == (i + len - 1) % len))
        out << i << ' ' << j << '\n';
  out << "</MATRIX>\n";
  return path.string();
}

}  // namespace

Voice::Voice(const VoiceConfig& c) : config_(c), engine_(options(c)) {
  // silence_ is declared before engine_ and so is destroyed after it; keep that order, as the
  // engine is given its address.
  engine_.setReportSink(&silence_);
  // PLOVEX_BENCH_MODULE times another build of the module in the same
  // harness, so that two builds can be set side by side.
  const char* other = std::getenv("PLOVEX_BENCH_MODULE");
  engine_.loadModule(other != nullptr && *other != '\0' ? other : PLOVEX_MODULE_PATH);
  PLOVEX* h = engine_.handle();
  // The value must be in place before note_->init(), because the module reads it at set-up.
  h->CreateGlobalVariable(h, SCANSYN_KERNELS_NAME, sizeof(int));
  *static_cast<int*>(h->QueryGlobalVariable(h, SCANSYN_KERNELS_NAME)) = c.kernels;

  const auto n = static_cast<std::size_t>(c.len);
  std::vector<double> shape(16), path(128);
  for (std::size_t k = 0; k < shape.size(); k++) shape[k] = std::sin(3.141592653589793 * double(k) / 15.0);
  // Spreads 128 scan points over the masses: len 512 gives 0, 4, ... 508, and len 64 visits each
  // mass twice. The floor keeps the last index below len.
  for (int i = 0; i < 128; i++) path[static_cast<std::size_t>(i)] = std::floor(i * c.len / 128.0);
  engine_.setTable(kMass, std::vector<double>(n, 1.0));
  engine_.setTable(kCentre, std::vector<double>(n, 0.01));
  engine_.setTable(kDamp, std::vector<double>(n, c.damping));
  engine_.setTable(kStiff, stiffness(c.len, c.springs));
  engine_.setTable(kShape, shape);
  engine_.setTable(kVel, std::vector<double>(n, 0.0));
  engine_.setTable(kTraj, path);

  // A second of force, drawn once: a bounded random walk.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  forceTable_.resize(44100);
  double x = 0;
  for (double& s : forceTable_) {
    // The weights add up to 1, so |x| stays within 1 and the force within c.force.
    x = 0.99 * x + 0.01 * step(rng);
    s = c.force * x;
  }

  note_ = std::make_unique<plovex::NoteInstance>(engine_, "bench", 1, 0.0);
  auto num = [this](double v) { return plovex::Arg::of(note_->value(v)); };
  force_ = note_->audio();
  // The extended family's one stiffness: the ring's 0.1 (times k_f 0.2
  // below gives the dense ring's springs); a full network scaled down so it
  // stays stable.
  const double kf = c.family == Family::Dense ? 0.2 : (c.springs == Springs::Ring ? 0.02 : 0.5 / c.len);
  // A matrix file lists only which masses connect, so kf carries the strength: at len 128 a full
  // network's 127 springs per mass, each 0.5 / 128, total just under 0.5.
  const plovex::Arg springs =
      c.family == Family::Dense ? num(kStiff) : plovex::Arg::str(matrixFile(c.len, c.springs));
  const std::vector<plovex::Arg> args = {num(-kShape), num(c.rate), num(kVel), num(kMass), springs,
                                         num(kCentre), num(kDamp), num(1.0), num(kf), num(0.5), num(1.0),
                                         num(0.25), num(0.75), num(0.5), num(c.ky), plovex::Arg::of(force_),
                                         num(0), num(1)};
  // Both families take the same argument list. Its last value, 1, is the id that the scanner names
  // just before its order, 4.
  net_ = note_->add(*engine_.findOpcode(c.family == Family::Dense ? "scanu" : "xscanu"), args);
  if (c.scanner) {
    out_ = note_->audio();
    scanRow_ = engine_.findOpcode(c.family == Family::Dense ? "scans" : "xscans");
    scan_ = note_->add(*scanRow_, {plovex::Arg::of(out_), num(0.5), num(220.0), num(kTraj), num(1), num(4)});
  }
  if (!note_->init()) throw std::runtime_error("the voice did not set up");
}

void Voice::period() {
  const double* src = forceTable_.data() + forceAt_;
  for (int s = 0; s < kBlock; s++) force_[s] = src[s];
  forceAt_ += kBlock;
  // Restarts when a whole block no longer fits: after 1378 blocks forceAt_ is 44096, and 44096 +
  // 32 exceeds 44100, so the last four values go unused.
  if (forceAt_ + kBlock > forceTable_.size()) forceAt_ = 0;
  note_->perform();
}

// Needs a voice configured with a scanner, since scanRow_ and scan_ are null otherwise.
void Voice::scanOnly() { scanRow_->aopadr(engine_.handle(), scan_); }

std::span<const double> Voice::positions() const {
  if (config_.family == Family::Dense)
    return {static_cast<const PSCSNU*>(net_)->x1, static_cast<std::size_t>(static_cast<const PSCSNU*>(net_)->len)};
  return {static_cast<const PSCSNUX*>(net_)->x1, static_cast<std::size_t>(static_cast<const PSCSNUX*>(net_)->len)};
}

double Voice::largestPosition() const {
  double m = 0;
  // A NaN leaves m unchanged, because the comparison inside std::max is false; health() is the
  // check that reports it.
  for (double x : positions()) m = std::max(m, std::fabs(x));
  return m;
}

std::string Voice::health() const {
  const std::span<const double> x = positions();
  const double* x1 = x.data();
  const int len = static_cast<int>(x.size());
  bool moved = false;
  for (int i = 0; i < len; i++) {
    if (!std::isfinite(x1[i])) return "the network blew up: mass " + std::to_string(i) + " is not finite";
    // Compares with zero, not with earlier positions, so a network at exact zeros counts as never
    // moved.
    moved = moved || x1[i] != 0.0;
  }
  return moved ? "" : "the network never moved";
}

const char* Voice::kernelName() const {
  const scsn_plan* plan = config_.family == Family::Dense ? static_cast<const PSCSNU*>(net_)->plan
                                                          : static_cast<const PSCSNUX*>(net_)->plan;
  return plan != nullptr ? plan->k->name : "reference";
}

}  // namespace bench
