// How reading a MIDI file grows with its notes: 10^6 notes, each an on and
// an off with running status, in a type 1 file of 2 or 16 tracks with a
// tempo change every 1000 notes, read from a real file as `--midi` does.

#include <plovex/perform/MidiFile.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// `notes` notes spread over `tracks` tracks (the first also holds the tempo map).
std::filesystem::path writeFile(std::int64_t notes, int tracks) {
  Bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<std::uint8_t>(tracks), 0x03, 0xc0};
  for (int t = 0; t < tracks; ++t) {
    Bytes body;
    std::uint8_t delta = 0;
    bool status = true;  // due after a meta event: running status ends there
    for (std::int64_t n = t; n < notes; n += tracks) {
      if (t == 0 && n % 1000 == 0) {
        body.insert(body.end(), {delta, 0xff, 0x51, 0x03, 0x07, static_cast<std::uint8_t>(n % 200), 0x20});
        delta = 0;
        status = true;
      }
      body.push_back(delta);
      if (status) body.push_back(static_cast<std::uint8_t>(0x90 | t));
      status = false;
      const auto key = static_cast<std::uint8_t>(36 + n % 60);
      body.insert(body.end(), {key, 100, 0x3c, key, 0});  // on, and off as velocity 0 after 60 pulses
      delta = 1;
    }
    body.insert(body.end(), {0x00, 0xff, 0x2f, 0x00});
    f.insert(f.end(), {'M', 'T', 'r', 'k'});
    put32(f, static_cast<std::uint32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
  }
  const auto path = std::filesystem::temp_directory_path() /
                    ("plovex-midi-bench-" + std::to_string(::getpid()) + "-" + std::to_string(notes) + "-" + std::to_string(tracks) + ".mid");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  return path;
}

void BM_ReadMidiFile(benchmark::State& state) {
  const auto path = writeFile(state.range(0), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    const auto messages = plovex::render::readMidiFile(path);
    if (messages.size() != static_cast<std::size_t>(2 * state.range(0))) state.SkipWithError("wrong number of messages");
    benchmark::DoNotOptimize(messages.data());
  }
  std::filesystem::remove(path);
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadMidiFile)
    ->ArgsProduct({{25000, 100000, 250000, 1000000}, {2, 16}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
