// Seconds of audio per second of CPU for one xscanu network read by one
// xscans (order 4, 128-point trajectory), at 44100 Hz and ksmps 32, for
// rings and fully connected networks, updated every 0.01 s or every sample.

#include "scansyn.h"

#include <plovex/engine/Engine.h>
#include <plovex/engine/NoteInstance.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kEsr = 44100.0;
constexpr int kKsmps = 32;
// Update periods in seconds: 441 samples, and one update on every sample.
constexpr double kRateSlow = 0.01;
// Half a sample's duration, about 11 µs, so the update period stays below one sample.
constexpr double kRateEverySample = 0.5 / kEsr;

class DropReports final : public plovex::ReportSink {
 public:
  void report(const plovex::Report&) override {}
};

enum class Shape { Ring, Full };

// A matrix file in which each mass is pulled by its two neighbours.
std::string ringFile(int len) {
  // The name depends on len alone, so the slow and the every-sample ring runs of one size write
  // the same path with the same contents.
  const auto path = std::filesystem::temp_directory_path() / ("xscan-bench-ring-" + std::to_string(len) + ".mat");
  std::ofstream out(path);
  out << "<MATRIX>\n";
  // Adding len before the subtraction keeps the left neighbour's index from going negative: for
  // len 64, mass 0 gives the pairs 0 1 and 0 63.
  for (int i = 0; i < len; i++) out << i << ' ' << (i + 1) % len << '\n' << i << ' ' << (i + len - 1) % len << '\n';
  out << "</MATRIX>\n";
  // The stream closes as the function returns, so the file is complete on disk before the caller
  // uses the path.
  return path.string();
}

// One note holding an xscanu of len masses (id 1) and an xscans reading it.
class Voice {
 public:
  Voice(int len, Shape shape, double rate) : engine_(plovex::EngineOptions{.sampleRate = kEsr, .ksmps = kKsmps}) {
    engine_.setReportSink(&drop_);
    engine_.loadModule(PLOVEX_MODULE_PATH);
    std::vector<double> mass(len, 1.0), centre(len, 0.01), damp(len, -0.005), vel(len, 0.0), traj(128);
    std::vector<double> strike(16);
    for (int i = 0; i < 16; i++) strike[i] = std::sin(3.141592653589793 * i / 15.0);
    // Spreads 128 points over the masses, and the last point, floor(127·len/128), stays below len.
    // With 64 masses each is visited twice (0, 0, 1, 1, …); with 1024 every eighth is.
    for (int i = 0; i < 128; i++) traj[i] = std::floor(i * (len / 128.0));
    engine_.setTable(1, mass);
    engine_.setTable(2, centre);
    engine_.setTable(3, damp);
    engine_.setTable(4, vel);
    engine_.setTable(5, strike);
    engine_.setTable(6, std::vector<double>(static_cast<size_t>(len) * len, 1.0));
    engine_.setTable(7, traj);

    note_ = std::make_unique<plovex::NoteInstance>(engine_, "bench", 1, 0.0);
    auto v = [this](double x) { return plovex::Arg::of(note_->value(x)); };
    const plovex::Arg f = shape == Shape::Ring ? plovex::Arg::str(ringFile(len)) : v(6);
    // period() writes its input through this pointer, which is also passed to xscanu below, so it
    // has to be set before the add.
    ext_ = note_->audio();
    note_->add(*engine_.findOpcode("xscanu"),
               {v(-5), v(rate), v(4), v(1), f, v(2), v(3), v(1), v(0.05), v(1), v(1), v(0.3), v(0.7), v(0.5),
                v(0.0), plovex::Arg::of(ext_), v(0), v(1)});
    note_->add(*engine_.findOpcode("xscans"), {plovex::Arg::of(note_->audio()), v(0.5), v(220), v(7), v(1), v(4)});
    if (!note_->init()) throw std::runtime_error("voice set-up failed");
    // Every entry of table 6 is 1, the diagonal included, so 128 masses count 16384 connections
    // when full and 256 in a ring.
    connections_ = shape == Shape::Ring ? 2.0 * len : static_cast<double>(len) * len;
  }
  void period(int n) {
    // The phase runs on from the sample count n·kKsmps + i, so the sine has no jump between
    // periods.
    for (int i = 0; i < kKsmps; i++) ext_[i] = 0.01 * std::sin(0.05 * (n * kKsmps + i));
    note_->perform();
  }
  double connections() const { return connections_; }

 private:
  // Members are destroyed in reverse order: the note goes before the engine it was built on, and
  // the engine before the sink it points to.
  DropReports drop_;
  plovex::Engine engine_;
  std::unique_ptr<plovex::NoteInstance> note_;
  double* ext_ = nullptr;
  double connections_ = 0;
};

void run(benchmark::State& state, Shape shape, double rate) {
  const int len = static_cast<int>(state.range(0));
  // Set-up happens here, outside the timed loop, which measures only calls to period().
  Voice voice(len, shape, rate);
  int n = 0;
  for (auto _ : state) voice.period(n++);
  // kIsRate divides by the elapsed CPU time: 1000 iterations are 32000 samples, or 0.726 s of
  // audio, and 0.01 s of CPU would give about 73.
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kKsmps / kEsr, benchmark::Counter::kIsRate);
  state.counters["masses"] = len;
  state.counters["connections"] = voice.connections();
}

void BM_RingSlow(benchmark::State& s) { run(s, Shape::Ring, kRateSlow); }
void BM_RingEverySample(benchmark::State& s) { run(s, Shape::Ring, kRateEverySample); }
void BM_FullSlow(benchmark::State& s) { run(s, Shape::Full, kRateSlow); }
void BM_FullEverySample(benchmark::State& s) { run(s, Shape::Full, kRateEverySample); }

BENCHMARK(BM_RingSlow)->RangeMultiplier(2)->Range(64, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RingEverySample)->RangeMultiplier(2)->Range(64, 1024)->Unit(benchmark::kMicrosecond);
// Sizes 32, 64 and 128: each doubling of the masses quadruples the connections, whereas a ring's
// only double.
BENCHMARK(BM_FullSlow)->RangeMultiplier(2)->Range(32, 128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullEverySample)->RangeMultiplier(2)->Range(32, 128)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
