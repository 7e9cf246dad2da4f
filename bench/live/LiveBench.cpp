// How many reference voices one core plays live: the period loop of
// `plovex play` (the same LivePerformer, engine and module) runs the
// control periods of one 64-frame server period at 48 kHz, with N reference
// voices held, and each such period's CPU time is set against its budget of
// 64 / 48000 s = 1.333 ms.  A server period costs the work of its control
// periods (two of ksmps 32), so the figure is the engine's; JACK's own cost
// is left out.  The voices start together, so their network updates (every
// 0.01 s) fall on the same periods: the worst period is the worst case.
//
// Time is the thread's CPU time, so that a loaded machine's preemptions do
// not count against the engine.  Counters: setup_budget is the fraction of
// the budget used by the first period, where all N notes set up at once (on
// the audio thread, as live); budget_mean and budget_worst are the mean and
// the largest fraction used by the periods after it (above 1 would be an
// xrun), budget_p99 the 99th percentile (one period in eight holds the
// networks' updates, so it still counts them; the worst single period on a
// shared machine is mostly someone else's cache and interrupts).  The table
// at the end gives the most voices whose 99th percentile kept within the
// budget, and the most notes that set up together within one period.

#include <plovex/perform/LivePerformer.h>
#include <plovex/perform/PreparedPatch.h>

#include <plovex/engine/Engine.h>
#include <plovex/patch/PatchLoader.h>
#include <plovex/perform/HostOpcodes.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace plovex;

constexpr int kFrames = 64;
constexpr double kRate = 48000.0;
constexpr double kBudget = kFrames / kRate;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Fractions {
  double setup;   // the first period, every note setting up
  double steady;  // the 99th percentile of the periods after it
  double worst;   // the worst of them
};

std::map<int, Fractions>& byVoices() {
  static std::map<int, Fractions> all;
  return all;
}

std::string patchText(int voices) {
  std::ifstream in(PLOVEX_BENCH_PATCHES "/reference-voices.toml");
  std::ostringstream body;
  body << in.rdbuf();
  std::string text = body.str();
  const std::string key = "voices = 1\n";
  text.replace(text.find(key), key.size(), "voices = " + std::to_string(voices) + "\n");
  return text;
}

void BM_LiveVoices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  render::PreparedPatch prepared;
  prepared.patch = render::loadPatchText(patchText(voices), "reference-voices.toml",
                                         PLOVEX_BENCH_PATCHES "/reference-voices.toml");
  const auto& o = prepared.patch.options;
  Engine engine(EngineOptions{kRate, o.ksmps, prepared.patch.baseDir(), false, false});
  render::setUpEngine(engine, prepared, PLOVEX_MODULE_PATH);
  render::RenderBus bus(o.channels, o.ksmps);
  engine.setUserData(&bus);
  render::LivePerformer performer(engine, prepared, bus, kRate);
  performer.prepare();
  engine.queueReports(true);
  for (int v = 0; v < voices; ++v) performer.take(0x90, static_cast<std::uint8_t>(v % 128), 100);
  const int controlPeriods = kFrames / o.ksmps;
  double setup = -1, worst = 0, total = 0, peak = 0;
  std::int64_t periods = 0;
  std::vector<double> spentEach;
  spentEach.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const double t0 = threadSeconds();
    for (int k = 0; k < controlPeriods; ++k) {
      performer.settle();
      performer.runPeriod();
    }
    const double spent = threadSeconds() - t0;
    if (setup < 0) {
      setup = spent;
    } else {
      worst = std::max(worst, spent);
      total += spent;
      ++periods;
      spentEach.push_back(spent);
    }
    peak = std::max(peak, std::fabs(bus.samples[0]));
  }
  engine.drainReports();
  if (engine.errorCount() > 0 || !(peak > 0)) state.SkipWithError("the voices did not sound cleanly");
  state.counters["setup_budget"] = setup / kBudget;
  state.counters["budget_mean"] = total / static_cast<double>(std::max<std::int64_t>(periods, 1)) / kBudget;
  state.counters["budget_worst"] = worst / kBudget;
  std::sort(spentEach.begin(), spentEach.end());
  const double p99 = spentEach.empty() ? 0 : spentEach[spentEach.size() * 99 / 100];
  state.counters["budget_p99"] = p99 / kBudget;
  byVoices()[voices] = {setup / kBudget, p99 / kBudget, worst / kBudget};
  engine.setUserData(nullptr);
}

// 1500 server periods: 2 s of sound, 200 network updates.
BENCHMARK(BM_LiveVoices)->Arg(1)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(32)->Arg(48)->Arg(64)->Arg(96)->Arg(128)->Arg(192)->Arg(256)
    ->Iterations(1500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  int held = 0, started = 0;
  for (const auto& [voices, f] : byVoices()) {
    if (f.steady < 1.0) held = std::max(held, voices);
    if (f.setup < 1.0) started = std::max(started, voices);
  }
  std::printf("\nreference voices in a %d-frame period at %g Hz (%.3f ms):\n", kFrames, kRate, 1e3 * kBudget);
  for (const auto& [voices, f] : byVoices())
    std::printf("  %3d voices: set-up period %.2f; after it, 99th percentile %.2f, worst %.2f of the budget\n", voices, f.setup,
                f.steady, f.worst);
  std::printf("held and sounding, 99 %% of the periods within the budget: %d of the counts tried\n", held);
  std::printf("set up together in one period within the budget: %d of the counts tried\n", started);
  return 0;
}
