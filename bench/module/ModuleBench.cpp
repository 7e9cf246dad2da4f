// The module's kernels, the reference and the fast ones side by side in one
// binary, on healthy networks (each run checks that its network is finite
// and moving).  After the runs a table gives, for every pair, how many times
// faster the fast kernels are.
//
//   voice/...           seconds of audio per CPU second (audio_s_per_cpu_s)
//   xring-every/...     an xscanu ring updated on every sample: ns per mass per sample
//   xring-slow/...      an xscanu ring updated every 0.01 s: ns per mass per update
//   scan/...            one order-4 scanner alone: ns per output sample
//   decay/...           cost of a second of audio after a long decay

#include "Voice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::Family;
using bench::kBlock;
using bench::kSampleRate;
using bench::Springs;
using bench::Voice;
using bench::VoiceConfig;

// The fast kernels: the widest this processor has, or the ones named by
// PLOVEX_BENCH_KERNELS (plain, avx2, avx512) to compare them.
int fastKernels() {
  const char* want = std::getenv("PLOVEX_BENCH_KERNELS");
  if (want == nullptr) return SCSN_KERNELS_AUTO;
  const std::string w = want;
  return w == "plain" ? SCSN_KERNELS_PLAIN : w == "avx2" ? SCSN_KERNELS_AVX2 : SCSN_KERNELS_AVX512;
}
const int kFast = fastKernels();
constexpr int kReference = SCSN_KERNELS_REFERENCE;

const char* kernelsName(int k) { return k == kReference ? "reference" : "fast"; }

void finish(benchmark::State& state, const Voice& voice, long periods) {
  if (const std::string bad = voice.health(); !bad.empty()) state.SkipWithError(bad.c_str());
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(double(periods) * kBlock / kSampleRate, benchmark::Counter::kIsRate);
  state.SetLabel(voice.kernelName());
}

// Runs the voice's periods for as long as the benchmark asks; gives how many.
long runPeriods(benchmark::State& state, Voice& voice) {
  long periods = 0;
  for (auto _ : state) {
    voice.period();
    periods++;
  }
  finish(state, voice, periods);
  return periods;
}

void runVoice(benchmark::State& state, VoiceConfig c) {
  Voice voice(c);
  runPeriods(state, voice);
}

// ns per mass per sample (or per update, with perUpdate).
void runRing(benchmark::State& state, VoiceConfig c, bool perUpdate) {
  Voice voice(c);
  const long periods = runPeriods(state, voice);
  const double samples = double(periods) * kBlock;
  const double updates = perUpdate ? samples / std::ceil(c.rate * kSampleRate) : samples;
  state.counters["ns_per_mass"] =
      benchmark::Counter(updates * c.len * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["updates_per_period"] = updates / double(periods);
}

void runScan(benchmark::State& state, VoiceConfig c) {
  Voice voice(c);
  for (int i = 0; i < 100; i++) voice.period();  // a network in motion
  long calls = 0;
  for (auto _ : state) {
    voice.scanOnly();
    calls++;
  }
  if (const std::string bad = voice.health(); !bad.empty()) state.SkipWithError(bad.c_str());
  state.counters["ns_per_sample"] = benchmark::Counter(double(calls) * kBlock * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(voice.kernelName());
}

// The floor to measure the rings against: the ring's update written as a
// plain loop of the same formula, with uniform masses, centring and damping
// and two histories whose roles swap after each update (no copies, no
// tables, no output), updated on every sample.  The compiler vectorises it
// for the widest instructions the processor has.
struct PlainRing {
  double kf, m, c, d, km, kd;

  void mass(std::size_t i, std::size_t a1, std::size_t a2, double ex, const double* __restrict x1,
            double* __restrict x2, double* __restrict v, const double* __restrict ew) const {
    double a = 0.0;
    a = a + (x1[a1] - x1[i]) * kf;
    a = a + (x1[a2] - x1[i]) * kf;
    double vi = v[i] + ew[i] * ex;
    vi = vi + (a + d * kd * (x1[i] - x2[i]) - c * x1[i]) / (m * km);
    v[i] = vi;
    x2[i] = x1[i] + vi;  // x2 is read only by mass i, before this
  }

  // Masses [from, to), all inside the ring's ends; mass i reads ext[i + shift].
  __attribute__((target_clones("avx512f", "avx2", "default"))) void run(
      std::size_t from, std::size_t to, std::ptrdiff_t shift, const double* __restrict x1, double* __restrict x2,
      double* __restrict v, const double* __restrict ew, const double* __restrict ext) const {
    for (std::size_t i = from; i < to; i++) mass(i, i - 1, i + 1, ext[std::ptrdiff_t(i) + shift], x1, x2, v, ew);
  }
};

void runPlainRing(benchmark::State& state, int len) {
  const auto n = static_cast<std::size_t>(len);
  std::vector<double> xa(n, 0.0), xb(n, 0.0), v(n, 0.0), ew(n, 1.0), ext(n, 0.0), force(44100);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  double walk = 0;
  for (double& s : force) s = 0.01 * (walk = 0.99 * walk + 0.01 * step(rng));
  for (std::size_t i = 0; i < n; i++) xa[i] = xb[i] = 0.001 * std::sin(0.1 * double(i));
  const PlainRing ring{0.02, 1.0, 0.01 * 0.5, -0.005, 1.0, 1.0};
  double* x1 = xa.data();
  double* x2 = xb.data();
  std::size_t at = 0, exti = 0;
  long samples = 0;
  for (auto _ : state) {
    for (int s = 0; s < kBlock; s++) {
      ext[exti] = force[at];
      if (++at == force.size()) at = 0;
      if (++exti == n) exti = 0;
      // Mass i reads slot exti + i of the force ring, wrapping at n - exti.
      const auto e = [&](std::size_t i) { return ext[exti + i < n ? exti + i : exti + i - n]; };
      ring.mass(0, 1, n - 1, e(0), x1, x2, v.data(), ew.data());
      const std::size_t wrap = std::min(std::max<std::size_t>(n - exti, 1), n - 1);
      ring.run(1, wrap, std::ptrdiff_t(exti), x1, x2, v.data(), ew.data(), ext.data());
      ring.run(wrap, n - 1, std::ptrdiff_t(exti) - std::ptrdiff_t(n), x1, x2, v.data(), ew.data(), ext.data());
      ring.mass(n - 1, 0, n - 2, e(n - 1), x1, x2, v.data(), ew.data());
      std::swap(x1, x2);
    }
    samples += kBlock;
  }
  benchmark::DoNotOptimize(x1[0]);
  bool finite = true;
  for (std::size_t i = 0; i < n; i++) finite = finite && std::isfinite(x1[i]);
  if (!finite) state.SkipWithError("the plain ring blew up");
  state.counters["ns_per_mass"] = benchmark::Counter(double(samples) * len * 1e-9,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel("plain loop");
}

// A second of audio of a network that has decayed for `seconds` first, with
// no force: the positions run down into subnormal numbers.
void runDecay(benchmark::State& state, VoiceConfig c, double seconds) {
  c.force = 0.0;
  Voice voice(c);
  const long second = std::lround(kSampleRate / kBlock);
  for (long p = 0; p < std::lround(seconds * kSampleRate / kBlock); p++) voice.period();
  long periods = 0;
  for (auto _ : state) {
    for (long p = 0; p < second; p++) voice.period();
    periods += second;
  }
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(double(periods) * kBlock / kSampleRate, benchmark::Counter::kIsRate);
  // How far down the positions are: below 2.2e-308 they are subnormal.
  state.counters["largest_position"] = voice.largestPosition();
  state.SetLabel(voice.kernelName());
}

std::string sizeName(int len) { return std::to_string(len); }

// The fastest of the repetitions: on a shared machine, other work only ever
// adds time, so the minimum is the steadiest figure.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

template <class... Extra>
void add(const std::string& name, void (*fn)(benchmark::State&, VoiceConfig, Extra...), const VoiceConfig& c,
         benchmark::TimeUnit unit, Extra... extra) {
  benchmark::RegisterBenchmark(name.c_str(), fn, c, extra...)->Unit(unit)->ComputeStatistics("min", fastest);
}

VoiceConfig voice(Family family, Springs springs, int len, int kernels) {
  VoiceConfig c;
  c.family = family;
  c.springs = springs;
  c.len = len;
  c.kernels = kernels;
  return c;
}

// An xscanu ring without a scanner, updated every `rate` seconds.
VoiceConfig bareRing(int len, double rate, int kernels) {
  VoiceConfig c = voice(Family::Extended, Springs::Ring, len, kernels);
  c.rate = rate;
  c.scanner = false;
  return c;
}

void registerAll() {
  constexpr auto us = benchmark::kMicrosecond;
  for (int k : {kReference, kFast}) {
    const std::string kn = std::string("/") + kernelsName(k);
    // The reference voice and its ring twin, and how they grow with len.
    for (Springs s : {Springs::Full, Springs::Ring})
      for (int len : {64, 128, 256, 512})
        add(std::string("voice/dense-") + (s == Springs::Full ? "full/" : "ring/") + sizeName(len) + kn, runVoice,
            voice(Family::Dense, s, len, k), us);
    // The continuous hammer on the reference voice.
    VoiceConfig hammer = voice(Family::Dense, Springs::Full, 128, k);
    hammer.ky = 0.001;
    add("voice/dense-full-hammer/128" + kn, runVoice, hammer, us);
    // Extended networks: rings and a full one, as voices.
    for (int len : {128, 1024})
      add("voice/extended-ring/" + sizeName(len) + kn, runVoice, voice(Family::Extended, Springs::Ring, len, k), us);
    add("voice/extended-full/128" + kn, runVoice, voice(Family::Extended, Springs::Full, 128, k), us);
    // Rings updated on every sample; every 0.01 s at any size; and never,
    // for what a period costs besides its updates.
    for (int len : {128, 1024})
      add("xring-every/" + sizeName(len) + kn, runRing, bareRing(len, 0.5 / kSampleRate, k), us, false);
    if (k == kFast) {
      for (int len : {128, 1024})
        benchmark::RegisterBenchmark(("xring-every/" + sizeName(len) + "/plain-loop").c_str(), runPlainRing, len)
            ->Unit(us)
            ->ComputeStatistics("min", fastest);
    }
    for (int len : {64, 256, 1024, 4096}) {
      add("xring-slow/" + sizeName(len) + kn, runRing, bareRing(len, 0.01, k), us, true);
      add("xring-idle/" + sizeName(len) + kn, runVoice, bareRing(len, 1e9, k), us);
    }
    // The scanner alone.
    add("scan/order4/128" + kn, runScan, voice(Family::Dense, Springs::Full, 128, k), benchmark::kNanosecond);
  }
  // Decay through the subnormal range: the first second against the second
  // after a long decay, with and without flushing subnormals to zero.
  for (bool flush : {false, true}) {
    for (Family fam : {Family::Dense, Family::Extended}) {
      for (double after : {0.0, 240.0}) {
        VoiceConfig c = voice(fam, Springs::Ring, 128, kFast);
        c.flushDenormals = flush;
        c.damping = -0.08;  // strong enough to reach subnormal positions within the decay
        const std::string name = std::string("decay/") + (fam == Family::Dense ? "dense-ring" : "extended-ring") +
                                 (flush ? "-flush" : "") + "/after-" + std::to_string(int(after)) + "s";
        benchmark::RegisterBenchmark(name.c_str(), runDecay, c, after)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->ComputeStatistics("min", fastest);
      }
    }
  }
}

// Keeps every run's time per iteration (the fastest repetition when runs
// repeat), to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      const bool fastest = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
      if (!single && !fastest) continue;
      std::string name = r.run_name.function_name;
      cpu_[name] = r.GetAdjustedCPUTime();
      if (auto c = r.counters.find("updates_per_period"); c != r.counters.end()) updates_[name] = c->second;
      if (auto c = r.counters.find("ns_per_mass"); c != r.counters.end()) nsPerMass_[name] = c->second;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-40s %14s %14s %8s\n", "pair (time per iteration)", "reference", "fast", "speed-up");
    for (const auto& [name, ref] : cpu_) {
      const auto at = name.rfind("/reference");
      if (at == std::string::npos) continue;
      const auto fast = cpu_.find(name.substr(0, at) + "/fast" + name.substr(at + 10));
      if (fast == cpu_.end()) continue;
      std::printf("%-40s %14.4g %14.4g %7.2fx\n", name.substr(0, at).c_str(), ref, fast->second, ref / fast->second);
    }
    // The rings updated on every sample against the plain loop of their
    // formula: how far the module is from the floor.
    std::printf("\n%-40s %14s %14s %8s\n", "ring against the plain loop (ns/mass)", "fast", "plain loop", "ratio");
    for (const auto& [name, plain] : nsPerMass_) {
      const auto at = name.rfind("/plain-loop");
      if (at == std::string::npos) continue;
      const auto fast = nsPerMass_.find(name.substr(0, at) + "/fast");
      if (fast == nsPerMass_.end()) continue;
      std::printf("%-40s %14.3f %14.3f %7.2fx\n", name.substr(0, at).c_str(), fast->second, plain,
                  fast->second / plain);
    }
    // The cost of the updates alone: a ring against the same ring idle.
    std::printf("\n%-40s %14s\n", "update cost (ns per mass per update)", "marginal");
    for (const auto& [name, t] : cpu_) {
      if (name.rfind("xring-slow/", 0) != 0) continue;
      const auto idle = cpu_.find("xring-idle/" + name.substr(11));
      const auto u = updates_.find(name);
      if (idle == cpu_.end() || u == updates_.end()) continue;
      const int len = std::atoi(name.c_str() + 11);
      // Times are in the benchmarks' unit, microseconds.
      std::printf("%-40s %14.3f\n", name.c_str(), (t - idle->second) * 1e3 / (u->second * len));
    }
    // The subnormal slow-down: a second after a long decay against the first.
    std::printf("\n%-40s %8s\n", "decay", "last/first");
    for (const auto& [name, late] : cpu_) {
      const auto at = name.find("/after-240s");
      if (at == std::string::npos) continue;
      const auto early = cpu_.find(name.substr(0, at) + "/after-0s");
      if (early != cpu_.end()) std::printf("%-40s %7.2fx\n", name.substr(0, at).c_str(), late / early->second);
    }
  }

 private:
  std::map<std::string, double> cpu_;
  std::map<std::string, double> updates_;
  std::map<std::string, double> nsPerMass_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
