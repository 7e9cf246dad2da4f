// The CLAP plug-in through a host of our own, repeating what the well-known
// validators check; GoogleTest runs each check in a process of its own.

#include "ClapHost.h"
#include "PluginReference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <random>
#include <thread>

#ifndef PLOVEX_CLAP_FILE
#error "PLOVEX_CLAP_FILE must name the built .clap"
#endif

namespace plovex::plugin::test {
namespace {

using ::testing::HasSubstr;

// The controls have ids 0 to 15, so the master level comes right after them.
constexpr clap_id kMaster = 16;

// A DPF state that names `patch` and nothing else, as a host would load it.
std::string patchState(const std::filesystem::path& patch) {
  std::string s = "__dpf_state_begin__";
  // The terminators are pushed one by one, since appending a C string stops at its first null and
  // would leave them out.
  s.push_back('\0');
  s += "patch";
  s.push_back('\0');
  s += patch.string();
  s.push_back('\0');
  s += "__dpf_state_end__";
  s.push_back('\0');
  s.push_back('\xfe');
  s.push_back('\0');
  return s;
}

// Every sample finite and none a denormal.
void expectClean(const std::vector<float>& v) {
  std::size_t bad = 0;
  // FLT_MIN is the smallest normal float, so any nonzero value below it is a denormal. Exact zero
  // passes, so silence counts as clean, and tests that need sound check the peak as well.
  for (float x : v) bad += !std::isfinite(x) || (x != 0.0f && std::fabs(x) < FLT_MIN);
  EXPECT_EQ(bad, 0u);
}

// The largest magnitude from index `from` on; 0 when nothing lies there.
double peakOf(const std::vector<float>& v, std::size_t from = 0) {
  double p = 0;
  for (std::size_t i = from; i < v.size(); ++i) p = std::max(p, static_cast<double>(std::fabs(v[i])));
  return p;
}

// Plays `events` (absolute frames) through `plugin` in blocks cycling
// through `blocks`, for `total` frames.
void play(ClapInstance& plugin, const std::vector<TimedEvent>& events, std::uint64_t total, const std::vector<std::uint32_t>& blocks,
          bool inPlace = false) {
  std::size_t next = 0, b = 0;
  for (std::uint64_t at = 0; at < total;) {
    // The last block is cut to fit: 30000 frames in blocks of 256 make 117 full blocks and one of
    // 48.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks[b++ % blocks.size()], total - at));
    std::vector<ClapEvent> block;
    // `next` carries over between blocks, so events must be sorted by frame. With blocks of 256,
    // an event at frame 300 waits for the second block and gets offset 44 there.
    for (; next < events.size() && events[next].frame < at + n; ++next) {
      ClapEvent e;
      e.frame = static_cast<std::uint32_t>(events[next].frame - at);
      for (std::size_t i = 0; i < 3 && i < events[next].bytes.size(); ++i) e.data[i] = events[next].bytes[i];
      block.push_back(e);
    }
    ASSERT_TRUE(plugin.process(n, block, inPlace));
    at += n;
  }
}

class Clap : public PluginReference {
 protected:
  Clap() : lib(PLOVEX_CLAP_FILE) {}
  // Held by the fixture, so the library stays loaded until the instances local to a test body are
  // gone.
  ClapLibrary lib;
};

TEST_F(Clap, IsCreatedAndDestroyedAHundredTimes) {
  for (int i = 0; i < 100; ++i) {
    ClapInstance p(lib);
    // Ten of the hundred also run a block and are then destroyed while active, which exercises the
    // destructor's own deactivate().
    if (i % 10 == 0) {
      ASSERT_TRUE(p.activate(48000));
      ASSERT_TRUE(p.process(64, {}));
    }
  }
}

struct RateCase {
  double rate;
  std::vector<std::uint32_t> blocks;
};

class Rates : public Clap, public ::testing::WithParamInterface<RateCase> {};

TEST_P(Rates, PlayCleanlyAtEveryBlockSize) {
  const RateCase& c = GetParam();
  ClapInstance p(lib);
  ASSERT_TRUE(p.activate(c.rate));
  // 0.8 seconds at the case's rate, for example 38400 frames at 48000 Hz.
  play(p, randomNotes(11, 6, c.rate), static_cast<std::uint64_t>(c.rate * 0.8), c.blocks);
  expectClean(p.left);
  expectClean(p.right);
  EXPECT_GT(peakOf(p.left), 0.001);
  // The latency is one period of kKsmps frames, whatever the sample rate or the block sizes.
  EXPECT_EQ(p.latency(), static_cast<std::uint32_t>(kKsmps));
}

// Covers single-frame blocks, odd sizes, the largest block the host allows, and sizes that change
// from one block to the next.
INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, Rates,
                         ::testing::Values(RateCase{22050, {1}}, RateCase{44100, {7}}, RateCase{48000, {1, 64, 4096, 3, 333}},
                                           RateCase{96000, {4096}}, RateCase{192000, {511, 1024}}));

TEST_F(Clap, InPlaceGivesWhatOutOfPlaceGives) {
  const auto events = randomNotes(5, 5, 48000);
  ClapInstance a(lib), b(lib);
  ASSERT_TRUE(a.activate(48000));
  ASSERT_TRUE(b.activate(48000));
  play(a, events, 30000, {256}, false);
  play(b, events, 30000, {256}, true);
  // Compared exactly, without a tolerance: sharing buffers must not change a single sample.
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
  EXPECT_GT(peakOf(a.left), 0.001);
}

TEST_F(Clap, InconsistentMidiPlaysAndAllNotesOffSilences) {
  ClapInstance p(lib);
  ASSERT_TRUE(p.load(patchState(testPatch("knob-ring.toml"))));
  ASSERT_TRUE(p.activate(48000));
  std::mt19937 rng(9);
  std::vector<TimedEvent> ev;
  // Each step is at least one frame forward, so the events come out in the order play() needs.
  for (std::uint64_t f = 0; f < 24000; f += std::uniform_int_distribution<std::uint64_t>(1, 400)(rng)) {
    const auto key = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 127)(rng));
    // The random channel is used for note-offs and controllers; note-ons and pitch bends stay on
    // channel 0.
    const auto ch = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 15)(rng));
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0: ev.push_back({f, {static_cast<std::uint8_t>(0x80 | ch), key, 0}}); break;  // often without its note-on
      case 1: ev.push_back({f, {0x90, key, 100}}); ev.push_back({f, {0x90, key, 90}}); break;  // twice
      case 2: ev.push_back({f, {static_cast<std::uint8_t>(0xb0 | ch), key, key}}); break;
      default: ev.push_back({f, {0xe0, key, key}}); break;
    }
  }
  // Controller 123 is all-notes-off. It is sent on all 16 channels at frame 24000, after every
  // random event, since the loop stops before that frame.
  for (std::uint8_t ch = 0; ch < 16; ++ch) ev.push_back({24000, {static_cast<std::uint8_t>(0xb0 | ch), 123, 0}});
  play(p, ev, 48000, {97});
  expectClean(p.left);
  EXPECT_GT(peakOf(p.left), 0.001);
  // The release is 0.05 s: well before 0.5 s after the all-notes-off, silence.
  EXPECT_EQ(peakOf(p.left, 24000 + 4800), 0.0);
}

TEST_F(Clap, ParametersFuzzedAndAutomatedInsideBlocksStayClean) {
  ClapInstance p(lib);
  ASSERT_TRUE(p.load(patchState(testPatch("knob-ring.toml"))));
  ASSERT_TRUE(p.activate(48000));
  std::mt19937 rng(4);
  const auto notes = randomNotes(2, 10, 48000);
  std::size_t next = 0;
  // 240 blocks of 200 frames with three parameter changes each, so 720 changes in one second of
  // sound.
  for (std::uint64_t at = 0; at < 48000; at += 200) {
    std::vector<ClapEvent> block;
    for (; next < notes.size() && notes[next].frame < at + 200; ++next) {
      ClapEvent e;
      e.frame = static_cast<std::uint32_t>(notes[next].frame - at);
      std::copy(notes[next].bytes.begin(), notes[next].bytes.end(), e.data);
      block.push_back(e);
    }
    for (int k = 0; k < 3; ++k) {
      ClapEvent e;
      e.kind = ClapEvent::Param;
      e.frame = std::uniform_int_distribution<std::uint32_t>(0, 199)(rng);
      e.param = std::uniform_int_distribution<clap_id>(0, kMaster)(rng);
      // The master level takes values from -60 to 12; the controls take 0 to 1.
      e.value = e.param == kMaster ? std::uniform_real_distribution<double>(-60, 12)(rng) : std::uniform_real_distribution<double>(0, 1)(rng);
      block.push_back(e);
    }
    // Parameter events were added at random offsets after the notes, but a block must be sorted by
    // frame. The stable sort keeps events on the same frame in the order added, so notes stay in
    // sequence and come before parameter changes.
    std::stable_sort(block.begin(), block.end(), [](const ClapEvent& a, const ClapEvent& b) { return a.frame < b.frame; });
    ASSERT_TRUE(p.process(200, block));
  }
  expectClean(p.left);
  EXPECT_GT(peakOf(p.left), 0.0001);
}

TEST_F(Clap, EveryParameterValueSurvivesItsText) {
  ClapInstance p(lib);
  const auto* params = p.params();
  ASSERT_NE(params, nullptr);
  const std::uint32_t count = params->count(p.get());
  EXPECT_EQ(count, 18u);  // 16 controls, the master level, the refusal flag
  for (std::uint32_t i = 0; i < count; ++i) {
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(p.get(), i, &info));
    if (i < 16) {
      EXPECT_EQ(std::string(info.name), "Control " + std::to_string(i + 1));
    }
    const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
    std::vector<double> values{info.min_value, info.default_value, info.max_value};
    // A value off the ends and off the middle: a range of -60 to 12 gives -14.64. Stepped
    // parameters skip it, as it need not fall on a step.
    if (!stepped) values.push_back(0.37 * info.min_value + 0.63 * info.max_value);
    for (double v : values) {
      char text[256] = {};
      ASSERT_TRUE(params->value_to_text(p.get(), info.id, v, text, sizeof text));
      double back = 0;
      ASSERT_TRUE(params->text_to_value(p.get(), info.id, text, &back)) << text;
      // Text holds a limited number of digits, so the value may differ by a thousandth of the
      // range: 0.001 for a range of 0 to 1.
      EXPECT_NEAR(back, v, 1e-3 * (info.max_value - info.min_value)) << info.name << ": " << text;
    }
  }
}

TEST_F(Clap, StateRoundTripGivesTheSameBytesAndSound) {
  const auto events = randomNotes(8, 5, 48000);
  ClapInstance a(lib);
  ASSERT_TRUE(a.load(patchState(testPatch("knob-ring.toml"))));
  const std::string saved = a.save();
  ASSERT_FALSE(saved.empty());
  // b only checks that saving again gives identical bytes; c is restored from the same bytes and
  // played against a.
  ClapInstance b(lib), c(lib);
  ASSERT_TRUE(b.load(saved));
  EXPECT_EQ(b.save(), saved);
  ASSERT_TRUE(c.load(saved));
  ASSERT_TRUE(a.activate(48000));
  ASSERT_TRUE(c.activate(48000));
  play(a, events, 24000, {128});
  play(c, events, 24000, {128});
  EXPECT_EQ(a.left, c.left);
  EXPECT_GT(peakOf(a.left), 0.001);
}

TEST_F(Clap, InvalidStateIsRefusedCleanly) {
  ClapInstance good(lib);
  const std::string saved = good.save();
  std::mt19937 rng(1);
  // An empty state, a lone byte and a state cut to a third; random noise and a copy with one
  // altered byte follow.
  std::vector<std::string> bad{std::string(), std::string("\xfe", 1), saved.substr(0, saved.size() / 3)};
  std::string noise(3000, '\0');
  for (char& ch : noise) ch = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
  bad.push_back(noise);
  std::string damaged = saved;
  const auto at = damaged.find("state");
  ASSERT_NE(at, std::string::npos);
  damaged[at + 40] ^= 0x11;  // inside the blob
  bad.push_back(damaged);
  for (const auto& b : bad) {
    // A new instance for each case, so one bad state cannot influence the next.
    ClapInstance p(lib);
    // The result is ignored on purpose. What counts is that the instance can still be activated
    // and gives clean output afterwards.
    p.load(b);  // refused or ignored, never a crash
    ASSERT_TRUE(p.activate(48000));
    play(p, randomNotes(3, 3, 48000), 12000, {256});
    expectClean(p.left);
  }
}

TEST_F(Clap, StateIsSavedAndLoadedFromAnotherThreadWhileItPlays) {
  ClapInstance p(lib);
  ASSERT_TRUE(p.activate(48000));
  const std::string mine = patchState(testPatch("knob-ring.toml"));
  std::atomic<bool> done{false};
  std::thread other([&] {
    // Even rounds load the test patch, odd rounds the state just saved, while the test's own
    // thread runs process(). `done` ends the loop early if playback finishes first.
    for (int i = 0; i < 6 && !done; ++i) {
      const std::string s = p.save();
      EXPECT_FALSE(s.empty());
      EXPECT_TRUE(p.load(i % 2 == 0 ? mine : s));
    }
  });
  play(p, randomNotes(6, 20, 48000), 96000, {64});
  done = true;
  // The thread uses p and `done` by reference, so it must be joined before either goes out of
  // scope.
  other.join();
  expectClean(p.left);
}

class ClapBits : public Clap, public ::testing::WithParamInterface<std::vector<std::uint32_t>> {};

TEST_P(ClapBits, GiveTheSamplesOfRenderMidiBitForBit) {
  const auto patch = testPatch("knob-ring.toml");
  const auto events = randomNotes(21, 8, 48000);
  const auto ref = reference(patch, events, 48000);
  ClapInstance p(lib);
  ASSERT_TRUE(p.load(patchState(patch)));
  ASSERT_TRUE(p.activate(48000));
  // Runs past the reference's end because the output is late by the latency of kKsmps frames; the
  // further 1024 frames are margin.
  play(p, events, ref.size() + kKsmps + 1024, GetParam());
  expectSameBits(p.left, ref);
}

// The same notes in blocks of one frame, of 64 and of mixed sizes must all give the reference's
// bits, so the result cannot depend on how the host cuts its blocks.
INSTANTIATE_TEST_SUITE_P(Blocks, ClapBits,
                         ::testing::Values(std::vector<std::uint32_t>{1}, std::vector<std::uint32_t>{64},
                                           std::vector<std::uint32_t>{3, 4096, 17, 640}));

}  // namespace
}  // namespace plovex::plugin::test
