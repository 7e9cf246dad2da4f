// Seconds of audio per second of CPU, and CPU time per sample, of a whole
// render as `plovex render` runs it: the patch read and checked, the engine
// and the module, the run loop and the audio writer to a file in a scratch
// folder.  The silent patch measures the render path itself; the reference
// voice adds the cost of the reference network.  `cpu_per_sample` is in
// seconds (the console shows it scaled, e.g. 9.1ns).

#include <plovex/render/Renderer.h>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A scratch folder for the rendered files, gone with the run.
class ScratchFolder {
 public:
  ScratchFolder() : path_(fs::temp_directory_path() / ("plovex-bench-render-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Rendered {
  std::int64_t frames = 0;
  int channels = 0;
  int sampleRate = 0;
  bool complete = false;  // read back whole
  bool finite = true;
  bool sound = false;  // a sample that is not 0
};

// Reads the file back: a render that went wrong must not pass for a fast one.
Rendered inspect(const fs::path& file) {
  Rendered r;
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (f == nullptr) return r;
  std::vector<double> samples(static_cast<std::size_t>(info.frames * info.channels));
  r.frames = sf_readf_double(f, samples.data(), info.frames);
  sf_close(f);
  r.channels = info.channels;
  r.sampleRate = info.samplerate;
  r.complete = r.frames == info.frames && r.frames > 0;
  for (double x : samples) {
    r.finite = r.finite && std::isfinite(x);
    r.sound = r.sound || x != 0.0;
  }
  return r;
}

const char* problemOf(const Rendered& r, bool expectSound) {
  if (!r.complete) return "the rendered file cannot be read whole";
  if (!r.finite) return "the rendered file holds samples that are not finite";
  if (expectSound && !r.sound) return "the rendered file is all zeros";
  return nullptr;
}

void BM_Render(benchmark::State& state, const char* patch, bool expectSound) {
  ScratchFolder scratch;
  plovex::render::RenderRequest req;
  req.patch = fs::path(PLOVEX_BENCH_PATCHES) / patch;
  req.output = scratch.path() / "out.wav";
  req.quiet = true;
  req.module = PLOVEX_MODULE_PATH;
  for (auto _ : state) {
    const int status = plovex::render::render(req, stderr);
    if (status != plovex::render::kExitOk) {
      state.SkipWithError(("plovex render ended with status " + std::to_string(status)).c_str());
      return;
    }
  }
  const Rendered r = inspect(req.output);
  if (const char* problem = problemOf(r, expectSound)) {
    state.SkipWithError(problem);
    return;
  }
  const auto renders = static_cast<double>(state.iterations());
  const double audio = renders * static_cast<double>(r.frames) / r.sampleRate;
  const double samples = renders * static_cast<double>(r.frames * r.channels);
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.counters["cpu_per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The silent patch is all zeros by design: only its length and finiteness
// are checked.
BENCHMARK_CAPTURE(BM_Render, silence, "silence.toml", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, reference_voice, "reference-voice.toml", true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
