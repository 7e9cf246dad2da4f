// Seconds of audio per second of CPU, and CPU time per sample, of a whole
// render as `plovex render` runs it: the patch read and checked, the engine
// and the module, the run loop and the audio writer to a file in a scratch
// folder.  The silent patch measures the render path itself; the reference
// voice adds the cost of the reference network.  `cpu_per_sample` is in
// seconds (the console shows it scaled, e.g. 9.1ns).

#include <plovex/engine/Engine.h>
#include <plovex/engine/NoteInstance.h>
#include <plovex/output/AudioWriter.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/render/Renderer.h>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/resource.h>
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

// The parts of a render beside the module, alone: the force the
// reference voice makes (oscil.a reading its 4096-value sine at audio
// rate, through the engine, a control period at a time) and the float file
// written from a block of samples (the level pass, the conversion and
// libsndfile's writing).  `ns_per_sample` is the cost of one sample.
void BM_Oscil(benchmark::State& state) {
  plovex::Engine engine;
  plovex::render::RenderBus bus(1, 32);
  engine.setUserData(&bus);
  engine.appendOpcodes(plovex::render::hostOpcodeRows());
  std::vector<double> sine(4097);
  for (std::size_t i = 0; i < sine.size(); i++) sine[i] = std::sin(2 * 3.141592653589793 * double(i) / 4096.0);
  engine.setTable(8, sine);
  plovex::NoteInstance note(engine, "bench", 1, 0.0);
  double* out = note.audio();
  note.add(*engine.findOpcode("oscil.a"), {plovex::Arg::of(out), plovex::Arg::of(note.value(0.01)),
                                           plovex::Arg::of(note.value(21.056198971057757)),
                                           plovex::Arg::of(note.value(8))});
  if (!note.init()) {
    state.SkipWithError("oscil did not set up");
    return;
  }
  long periods = 0;
  for (auto _ : state) {
    note.perform();
    benchmark::DoNotOptimize(out[31]);
    periods++;
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(double(periods) * 32 * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WriteFloatFile(benchmark::State& state) {
  ScratchFolder scratch;
  const auto target = plovex::render::chooseOutput(scratch.path() / "out.wav", plovex::render::SampleFormat::Float);
  std::vector<double> block(4096);
  for (std::size_t i = 0; i < block.size(); i++) block[i] = 0.3 * std::sin(0.01 * double(i));
  constexpr std::size_t kFrames = 44100 * 10;
  // The process's own part (level pass, conversion, libsndfile) apart from
  // the system's (the file system taking the bytes).
  const auto userSeconds = [] {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec);
  };
  const double user0 = userSeconds();
  for (auto _ : state) {
    plovex::render::AudioWriter writer(target, 44100, 1, kFrames);  // the length known, as a render knows it
    for (std::size_t done = 0; done < kFrames; done += block.size())
      writer.write(block, std::min(block.size(), kFrames - done));
    writer.close();
  }
  const double samples = double(state.iterations()) * double(kFrames);
  state.counters["ns_per_sample"] =
      benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["user_ns_per_sample"] = (userSeconds() - user0) * 1e9 / samples;
}

BENCHMARK(BM_Oscil);
BENCHMARK(BM_WriteFloatFile)->Unit(benchmark::kMillisecond);

// The silent patch is all zeros by design: only its length and finiteness
// are checked.
BENCHMARK_CAPTURE(BM_Render, silence, "silence.toml", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, reference_voice, "reference-voice.toml", true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
