// The plug-in's process against bench_live: the same reference voices, held
// together, played through PluginCore::process (what every format's run
// calls) at 64-frame blocks and 48 kHz, each block's thread CPU time set
// against its budget of 64 / 48000 s.  The plug-in adds its one-period
// buffer, the float conversion and the control hand-over to the period loop
// of `plovex play`; budget_mean should stay within a few per cent of
// bench_live's for the same count.

#include <plovex/plugin/PluginCore.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace plovex;

constexpr std::uint32_t kFrames = 64;
constexpr double kRate = 48000.0;
constexpr double kBudget = kFrames / kRate;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::filesystem::path patchFor(int voices) {
  std::ifstream in(PLOVEX_BENCH_PATCHES "/reference-voices.toml");
  std::ostringstream body;
  body << in.rdbuf();
  std::string text = body.str();
  const std::string key = "voices = 1\n";
  text.replace(text.find(key), key.size(), "voices = " + std::to_string(voices) + "\n");
  // The copy lives elsewhere: its table file by its full path.
  const std::string rel = "\"../render/";
  for (auto at = text.find(rel); at != std::string::npos; at = text.find(rel, at + 1))
    text.replace(at, rel.size(), "\"" PLOVEX_BENCH_PATCHES "/../render/");
  const auto file = std::filesystem::temp_directory_path() / ("plovex-bench-plugin-" + std::to_string(voices) + ".toml");
  std::ofstream(file) << text;
  return file;
}

void BM_PluginVoices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  plugin::PluginCore core(PLOVEX_PLUGIN_RESOURCES, kRate, nullptr);
  const auto patch = patchFor(voices);
  if (!core.loadFile(patch)) {
    state.SkipWithError(core.status().c_str());
    return;
  }
  std::vector<float> l(kFrames), r(kFrames), silence(kFrames, 0.0f);
  const float* in[2] = {silence.data(), silence.data()};
  float* out[2] = {l.data(), r.data()};
  // Hand the patch over, then start the notes together.
  while (!core.handedOver()) core.process(in, out, kFrames, {});
  std::vector<plugin::MidiMessage> notes;
  for (int v = 0; v < voices; ++v) notes.push_back({0, 3, {0x90, static_cast<std::uint8_t>(v % 128), 100}});
  core.process(in, out, kFrames, notes);
  double total = 0, peak = 0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    const double t0 = threadSeconds();
    core.process(in, out, kFrames, {});
    total += threadSeconds() - t0;
    ++blocks;
    peak = std::max(peak, static_cast<double>(std::fabs(l[0])));
  }
  if (!(peak > 0)) state.SkipWithError("the voices did not sound");
  state.counters["budget_mean"] = total / static_cast<double>(std::max<std::int64_t>(blocks, 1)) / kBudget;
  std::filesystem::remove(patch);
}

// As bench_live: 1500 blocks, 2 s of sound.
BENCHMARK(BM_PluginVoices)->Arg(1)->Arg(16)->Arg(64)->Iterations(1500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
