/*
 * Makes random MIDI input, renders it with the command line program and checks a plug-in's output
 * against the result. The same event list serves both sides: the plug-in hosts get exact frames,
 * while reference writes a MIDI file that counts in whole periods. The comparison then allows for
 * the plug-in's delay of one period.
 */
#include "PluginReference.h"

#include "../live/MidiWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace plovex::plugin::test {

std::filesystem::path testPatch(const char* name) { return std::filesystem::path(PLOVEX_TEST_DATA) / "patches" / name; }

std::string readText(const std::filesystem::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<TimedEvent> randomNotes(unsigned seed, int notes, double rate) {
  std::mt19937 rng(seed);
  std::vector<TimedEvent> ev;
  std::uint64_t at = 100;
  for (int n = 0; n < notes; ++n) {
    // At 48000 the gap between note starts is 50 to 3840 frames and a note lasts 1 to 7200, so
    // notes can overlap.
    at += std::uniform_int_distribution<std::uint64_t>(50, static_cast<std::uint64_t>(rate * 0.08))(rng);
    const auto key = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(48, 84)(rng));
    const auto vel = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(30, 127)(rng));
    const std::uint64_t len = std::uniform_int_distribution<std::uint64_t>(1, static_cast<std::uint64_t>(rate * 0.15))(rng);
    ev.push_back({at, {0x90, key, vel}});
    ev.push_back({at + len / 2, {0xb0, 74, static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 127)(rng))}});
    ev.push_back({at + len, {0x80, key, 0}});
  }
  // Overlapping notes leave the list out of order. The sort is stable because a note of length 1
  // has its controller at the same frame as its start (1 / 2 = 0), and the note-on must stay
  // first.
  std::stable_sort(ev.begin(), ev.end(), [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
  return ev;
}

std::vector<double> PluginReference::reference(const std::filesystem::path& patch, const std::vector<TimedEvent>& events,
                                               double rate, const std::string& extra) const {
  std::string text = readText(patch);
  const auto at = text.find("sr = 48000");
  // The 10 is the length of the text searched for. A patch without that text keeps its own rate.
  if (at != std::string::npos) text.replace(at, 10, "sr = " + std::to_string(static_cast<int>(rate)));
  const auto copy = write("at-rate.toml", text);
  // One pulse is one period: rate / 100 pulses a quarter, ksmps * 10 ms a quarter.
  std::vector<live::test::SmfEvent> smf{live::test::tempo(0, 0, kKsmps * 10000)};
  // The division drops the position inside the period: frame 100 goes to pulse 100 / 32 = 3. At
  // 48000 a pulse lasts 320000 / 480 = 666.7 microseconds, which is 32 frames.
  for (const auto& e : events) smf.push_back({0, static_cast<int>(e.frame / kKsmps), e.bytes});
  const auto mid = dir / "notes.mid";
  EXPECT_TRUE(live::test::writeSmf(mid, 0, static_cast<int>(rate / 100), smf));
  const auto wav = dir / "ref.wav";
  const auto r = render(copy, wav, "--midi " + mid.string() + " " + extra);
  EXPECT_EQ(r.status, 0) << r.err;
  return read(wav).samples;
}

void expectSameBits(const std::vector<float>& got, const std::vector<double>& ref) {
  ASSERT_GE(got.size(), ref.size() + kKsmps);
  for (int i = 0; i < kKsmps; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], 0.0f) << "frame " << i;
  std::size_t differ = 0, first = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    const float want = static_cast<float>(ref[i]);
    // Comparing bytes tells 0.0 from -0.0, which == would not. The count is raised only on a
    // difference, so `first` keeps the earliest.
    if (std::memcmp(&want, &got[i + kKsmps], sizeof want) != 0 && differ++ == 0) first = i;
  }
  EXPECT_EQ(differ, 0u) << "first at reference frame " << first << ": " << got[first + kKsmps] << " vs " << ref[first];
  double peak = 0;
  for (double v : ref) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01) << "the reference is silent";
}

}  // namespace plovex::plugin::test
