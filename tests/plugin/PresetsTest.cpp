// The factory patches: at least eight, each named and described on its
// first line, each checked at load without a warning, and each played by
// `plovex render --midi` with its controls at both ends of their ranges:
// sound, within full scale, every sample finite (a brute-force run, not a
// formula).

#include "../live/MidiWriter.h"
#include "PluginReference.h"

#include <plovex/patch/PatchLoader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#ifndef PLOVEX_PRESETS
#error "PLOVEX_PRESETS must name the factory patches' folder"
#endif

namespace plovex::plugin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The directory iterator gives no fixed order, so the paths are sorted to keep the sequence of the
// test cases the same on every run. Both the count test and the Factory suite take their patches
// from here.
std::vector<std::filesystem::path> presets() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(PLOVEX_PRESETS))
    if (e.path().extension() == ".toml") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Presets, AtLeastEightEachWithANameAndADescription) {
  const auto all = presets();
  EXPECT_GE(all.size(), 8u);
  for (const auto& p : all) {
    const std::string text = readText(p);
    const std::string first = text.substr(0, text.find('\n'));
    // The whole line must match: a capital, lower-case letters or spaces, an em dash (the three
    // escaped UTF-8 bytes) and at least twenty characters of description.
    EXPECT_THAT(first, ::testing::MatchesRegex("# [A-Z][a-z ]+ \xe2\x80\x94 .{20,}")) << p;
    const render::Patch patch = render::loadPatchFile(p);
    EXPECT_FALSE(patch.midi.empty()) << p << " plays from MIDI";
    EXPECT_LE(patch.options.channels, 2) << p;
  }
}

class Preset : public PluginReference, public ::testing::WithParamInterface<std::filesystem::path> {};

TEST_P(Preset, PlaysCleanlyWithItsControlsAtBothEnds) {
  const render::Patch patch = render::loadPatchFile(GetParam());
  // The ends of a 7-bit MIDI controller.
  for (int end : {0, 127}) {
    // At 500000 microseconds a quarter and 480 ticks a quarter, tick 96 is 0.1 s, so the three
    // notes enter at 0, 0.1 and 0.2 s and sound together until 0.5 s.
    std::vector<live::test::SmfEvent> ev{live::test::tempo(0, 0, 500000)};
    // The controllers stand at tick 0 ahead of the first note, so that it starts with them in
    // place. A parameter with a negative cc has no controller and keeps its own value.
    for (const auto& q : patch.params)
      if (q.cc >= 0) ev.push_back(live::test::controller(0, 0, 1, q.cc, end));
    ev.push_back(live::test::noteOn(0, 0, 1, 45, 100));
    ev.push_back(live::test::noteOn(0, 96, 1, 57, 70));
    ev.push_back(live::test::noteOn(0, 192, 1, 64, 127));
    ev.push_back(live::test::noteOff(0, 480, 1, 45));
    ev.push_back(live::test::noteOff(0, 480, 1, 57));
    ev.push_back(live::test::noteOff(0, 576, 1, 64));
    const auto mid = dir / "notes.mid";
    ASSERT_TRUE(live::test::writeSmf(mid, 0, 480, ev));
    const auto wav = dir / "out.wav";
    const auto r = render(GetParam(), wav, "--midi " + mid.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("warning"))) << "controls at " << end;
    const auto audio = read(wav);
    double peak = 0;
    bool finite = true;
    // Finiteness needs its own flag: std::max(peak, NaN) returns peak, so the peak alone would
    // hide a NaN.
    for (double v : audio.samples) {
      finite = finite && std::isfinite(v);
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01) << "controls at " << end;
    EXPECT_LT(peak, 1.0) << "controls at " << end;
  }
}

INSTANTIATE_TEST_SUITE_P(Factory, Preset, ::testing::ValuesIn(presets()),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in a case name
                           // and refuses duplicates, so two stems that differ only in punctuation
                           // would clash.
                           std::string n = info.param.stem().string();
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace plovex::plugin::test
