// Seconds of audio per second of CPU for the dense reference voice: a scanu
// network updated every 0.01 s at 44100 Hz (ksmps 32, k_y 0) and one scans of
// order 4 over a 128-point trajectory.  The stiffness matrix is full (every
// pair of masses joined) or a ring (each mass joined to its two neighbours);
// network sizes run from 64 to 512 masses.

#include <plovex/engine/Engine.h>
#include <plovex/engine/NoteInstance.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr double kSampleRate = 44100.0;
constexpr int kBlock = 32;
constexpr int kTrajectoryPoints = 128;

class Silence final : public plovex::ReportSink {
 public:
  void report(const plovex::Report&) override {}
};

enum Stiffness { kFull = 0, kRing = 1 };

// The len x len spring constants, row after row.
std::vector<double> stiffness(int len, Stiffness kind) {
  const auto n = static_cast<std::size_t>(len);
  std::vector<double> f(n * n, 0.0);
  for (std::size_t i = 0; i < n; i++) {
    for (std::size_t j = 0; j < n; j++) {
      const bool neighbour = j == (i + 1) % n || j == (i + n - 1) % n;
      if (kind == kFull ? i != j : neighbour) f[i * n + j] = neighbour ? 0.1 : 0.001;
    }
  }
  return f;
}

// One note: scanu (id 1, struck twice at set-up) and scans reading it.
class ReferenceVoice {
 public:
  ReferenceVoice(int len, Stiffness kind) : engine_(options()) {
    engine_.setReportSink(&silence_);
    engine_.loadModule(PLOVEX_MODULE_PATH);
    const auto n = static_cast<std::size_t>(len);
    std::vector<double> shape(16), path(kTrajectoryPoints);
    for (std::size_t k = 0; k < shape.size(); k++) shape[k] = std::sin(3.141592653589793 * k / 15.0);
    for (int i = 0; i < kTrajectoryPoints; i++) path[static_cast<std::size_t>(i)] = std::floor(i * len / double(kTrajectoryPoints));
    engine_.setTable(1, std::vector<double>(n, 1.0));     // masses
    engine_.setTable(2, std::vector<double>(n, 0.01));    // centring
    engine_.setTable(3, std::vector<double>(n, -0.005));  // damping
    engine_.setTable(4, stiffness(len, kind));
    engine_.setTable(5, shape);
    engine_.setTable(6, std::vector<double>(n, 0.0));  // velocities
    engine_.setTable(7, path);

    note_ = std::make_unique<plovex::NoteInstance>(engine_, "reference", 1, 0.0);
    auto num = [this](double v) { return plovex::Arg::of(note_->value(v)); };
    force_ = note_->audio();
    note_->add(*engine_.findOpcode("scanu"),
               {num(-5), num(0.01), num(6), num(1), num(4), num(2), num(3), num(1.0), num(0.2), num(0.5),
                num(1.0), num(0.25), num(0.75), num(0.5), num(0.0), plovex::Arg::of(force_), num(0), num(1)});
    note_->add(*engine_.findOpcode("scans"),
               {plovex::Arg::of(note_->audio()), num(0.5), num(220.0), num(7), num(1), num(4)});
    if (!note_->init()) throw std::runtime_error("the reference voice did not set up");
  }

  void run(long period) {
    for (int s = 0; s < kBlock; s++) force_[s] = 0.01 * std::sin(0.003 * double(period * kBlock + s));
    note_->perform();
  }

 private:
  static plovex::EngineOptions options() {
    plovex::EngineOptions o;
    o.sampleRate = kSampleRate;
    o.ksmps = kBlock;
    return o;
  }

  Silence silence_;
  plovex::Engine engine_;
  std::unique_ptr<plovex::NoteInstance> note_;
  double* force_ = nullptr;
};

void BM_DenseVoice(benchmark::State& state) {
  const int len = static_cast<int>(state.range(0));
  const auto kind = static_cast<Stiffness>(state.range(1));
  ReferenceVoice voice(len, kind);
  long period = 0;
  for (auto _ : state) voice.run(period++);
  const double audio = double(period) * kBlock / kSampleRate;
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.SetLabel(kind == kFull ? "full matrix" : "ring matrix");
}

BENCHMARK(BM_DenseVoice)
    ->ArgNames({"masses", "ring"})
    ->ArgsProduct({{64, 128, 256, 512}, {kFull, kRing}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
