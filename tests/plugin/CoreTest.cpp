// The instrument behind the formats, driven directly: a network that blows
// up, the transport, patches refused, and the state's size limit.

#include "PluginReference.h"

#include <plovex/plugin/PluginCore.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#ifndef PLOVEX_LV2_BUNDLE
#error "PLOVEX_LV2_BUNDLE must name the built LV2 bundle"
#endif

namespace plovex::plugin::test {
namespace {

using ::testing::HasSubstr;

class Core : public PluginReference {
 protected:
  Core() : core(PLOVEX_LV2_BUNDLE, 48000, [this](const std::string& l) { keep(l); }) {}

  void keep(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // Lines of the log holding `text`, once the housekeeper has had its say
  // (it writes every few milliseconds; this waits at most two seconds).
  long linesWith(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      long n = 0;
      for (const auto& l : log()) n += l.find(text) != std::string::npos;
      if (n > 0) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  // `frames` in 64-frame blocks, `midi` at the first block's start.
  std::vector<float> play(std::uint32_t frames, std::vector<MidiMessage> midi = {}) {
    std::vector<float> l(64), r(64), all;
    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {l.data(), r.data()};
    for (std::uint32_t at = 0; at < frames; at += 64) {
      core.process(in, out, 64, midi);
      midi.clear();
      all.insert(all.end(), l.begin(), l.end());
    }
    return all;
  }

  static double peak(const std::vector<float>& v) {
    double p = 0;
    for (float x : v) p = std::max(p, static_cast<double>(std::fabs(x)));
    return p;
  }
  static bool finite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
  }

  std::mutex mutex;
  std::vector<std::string> lines;
  PluginCore core;
};

TEST_F(Core, ANetworkThatBlowsUpIsSilencedSaidOnceAndTheNextNoteSounds) {
  ASSERT_TRUE(core.loadFile(testPatch("blow-up.toml")));
  play(64);
  // Stiffness at its top: the network diverges within the first notes.
  const auto wild = play(48000, {{0, 3, {0xb0, 74, 127}}, {0, 3, {0x90, 60, 127}}});
  EXPECT_TRUE(finite(wild));
  const auto again = play(9600, {{0, 3, {0x80, 60, 0}}, {0, 3, {0x90, 62, 127}}});
  EXPECT_TRUE(finite(again));
  EXPECT_EQ(linesWith("blew up"), 1);
  // Stiffness back down: a new note sets up afresh and sounds.
  const auto tame = play(9600, {{0, 3, {0x80, 62, 0}}, {0, 3, {0xb0, 74, 0}}, {0, 3, {0x90, 64, 127}}});
  EXPECT_TRUE(finite(tame));
  EXPECT_GT(peak(tame), 0.01);
  EXPECT_EQ(linesWith("blew up"), 1) << "said once";
}

TEST_F(Core, ATransportStopReleasesEveryNote) {
  ASSERT_TRUE(core.loadFile(testPatch("knob-ring.toml")));
  core.setPlaying(true);
  const auto held = play(4800, {{0, 3, {0x90, 60, 127}}, {0, 3, {0x90, 67, 127}}});
  EXPECT_GT(peak(held), 0.01);
  core.setPlaying(false);
  play(4800);  // the release: 0.05 s
  EXPECT_EQ(peak(play(4800)), 0.0);
}

// Two hosts run a different number of frames before the roll, in blocks
// of other sizes; from the transport's start at frame 0 the same notes give
// the same bits (the periods fall on the timeline, not on the frames run).
TEST_F(Core, FromTheTransportsStartTheSameNotesGiveTheSameBitsWhateverRanBefore) {
  const auto rollAfter = [](std::uint32_t before, std::uint32_t block, std::uint64_t at) {
    PluginCore c(PLOVEX_LV2_BUNDLE, 48000, [](const std::string&) {});
    std::vector<float> l(block), r(block), all;
    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {l.data(), r.data()};
    for (std::uint32_t done = 0; done < before; done += block) c.process(in, out, std::min(block, before - done), {});
    for (std::uint32_t done = 0; done < 9600; done += block) {
      c.setTransport(true, at + done);
      std::vector<MidiMessage> midi;
      if (done == 0) midi.push_back({0, 3, {0x90, 69, 100}});
      c.process(in, out, block, midi);
      all.insert(all.end(), l.begin(), l.end());
    }
    return all;
  };
  const auto a = rollAfter(1000, 100, 0), b = rollAfter(1024, 128, 0);
  ASSERT_EQ(a.size(), 9600u);
  ASSERT_GT(peak(a), 0.01);
  EXPECT_TRUE(a == std::vector<float>(b.begin(), b.begin() + 9600));
  // A roll from frame 48 (not a whole period) too: its note is heard from
  // the period that holds frame 48, as from the same place in a roll from 0.
  const auto c = rollAfter(1000, 100, 48), d = rollAfter(977, 100, 48);
  EXPECT_TRUE(c == d);
}

TEST_F(Core, AllNotesOffReleasesEveryNote) {
  ASSERT_TRUE(core.loadFile(testPatch("knob-ring.toml")));
  EXPECT_GT(peak(play(4800, {{0, 3, {0x90, 60, 127}}, {0, 3, {0x90, 64, 127}}})), 0.01);
  play(4800, {{0, 3, {0xb0, 123, 0}}});
  EXPECT_EQ(peak(play(4800)), 0.0);
}

struct Refusal {
  const char* name;
  std::string patch;
  const char* says;
};

class Refused : public Core, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, KeepsThePatchPlayingAndSaysWhy) {
  ASSERT_TRUE(core.loadFile(testPatch("knob-ring.toml")));
  const auto file = write("refused.toml", GetParam().patch);
  EXPECT_FALSE(core.loadFile(file));
  EXPECT_THAT(core.status(), HasSubstr(GetParam().says));
  EXPECT_THAT(core.patchPath(), HasSubstr("knob-ring.toml"));
  EXPECT_GT(linesWith(GetParam().says), 0) << "the host's log says it too";
  EXPECT_GT(peak(play(4800, {{0, 3, {0x90, 60, 127}}})), 0.01) << "the previous patch plays on";
}

const std::string kRing = readText(testPatch("knob-ring.toml"));

INSTANTIATE_TEST_SUITE_P(
    Patches, Refused,
    ::testing::Values(Refusal{"no_midi", "[options]\nduration = 1\n", "no [midi] section"},
                      Refusal{"three_channels", "[options]\nchannels = 3\n[midi]\ninstr = \"a\"\n[instr.a]\ncode = \"\"\"\naline = line(0, 1, 1)\nout(aline)\n\"\"\"\n",
                              "expected 1 or 2 channels, found 3"},
                      Refusal{"a_mistake", "[midi]\ninstr = \"a\"\n[instr.a]\ncode = \"\"\"\nout(scnas(1))\n\"\"\"\n", "refused.toml:5:5:"},
                      Refusal{"three_inputs", "[options]\ninputs = 3\n[midi]\ninstr = \"a\"\n[instr.a]\ncode = \"\"\"\naleft = in(1)\nout(aleft)\n\"\"\"\n",
                              "asks for 3 inputs; the plug-in has 2"},
                      Refusal{"missing_file", "[table.1]\ngen = \"file\"\npath = \"nowhere.txt\"\n", "cannot read the table file 'nowhere.txt'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Core, AStateOfANewerFormatIsRefusedAndTheDefaultPatchLoads) {
  ASSERT_TRUE(core.loadFile(testPatch("knob-ring.toml")));
  std::string blob = core.save();
  blob[std::string_view("PLOVEX-PLUGIN-STATE\n").size()] = 2;  // the format number's low byte
  EXPECT_FALSE(core.restore(blob));
  EXPECT_THAT(core.status(), HasSubstr("saved by a newer version of the plug-in (format 2"));
  EXPECT_THAT(core.patchPath(), HasSubstr("presets/01-"));
}

TEST_F(Core, PastTheStateBudgetOnlyPathsAreKeptAndAMissingFileIsReported) {
  // A table file of 17 MiB: its numbers and then blank lines.
  {
    std::ofstream big(dir / "big.txt");
    for (int i = 0; i < 32; ++i) big << "0 ";
    big << std::string(17u << 20, '\n');
  }
  std::string text = kRing;
  const auto at = text.find("[table.1]\ngen = \"fill\"\nsize = 64\nvalue = 0.0\n");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::string("[table.1]\ngen = \"fill\"\nsize = 64\nvalue = 0.0\n").size(), "[table.1]\ngen = \"file\"\npath = \"big.txt\"\n");
  text.replace(text.find("[table.2]\ngen = \"fill\"\nsize = 64"), 0, "");
  const auto patch = write("big.toml", text);
  ASSERT_TRUE(core.loadFile(patch)) << core.status();
  const std::string saved = core.save();
  const PluginState state = decodeState(saved);
  ASSERT_EQ(state.files.size(), 2u);
  EXPECT_TRUE(state.files[0].bytes.has_value()) << "the patch text is kept";
  EXPECT_FALSE(state.files[1].bytes.has_value()) << "the big file is past the budget";
  EXPECT_THAT(state.files[1].path, HasSubstr("big.txt"));
  EXPECT_LE(saved.size(), std::size_t{1} << 20);
  std::filesystem::remove(dir / "big.txt");
  EXPECT_FALSE(core.restore(saved));
  EXPECT_THAT(core.status(), HasSubstr("cannot read the table file 'big.txt'"));
}

}  // namespace
}  // namespace plovex::plugin::test
