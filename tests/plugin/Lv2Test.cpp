// The LV2 plug-in in process, through lilv: any block size and rate, MIDI
// at random frames, bit for bit the samples of `plovex render --midi` of the
// same notes (heard ksmps frames later: the latency it reports), nothing
// allocated on the audio thread, and the state saved and restored whole.

#include "Lv2Host.h"

#include "PluginReference.h"
#include "Harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#ifndef PLOVEX_LV2_BUNDLE
#error "PLOVEX_LV2_BUNDLE must name the built LV2 bundle"
#endif

namespace plovex::plugin::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kPatchKey = "urn:plovex:scansyn#patch";
constexpr const char* kStateKey = "urn:distrho:state";

class Lv2Plugin : public PluginReference {
 protected:
  Lv2Plugin() : world(PLOVEX_LV2_BUNDLE) {}

  std::map<std::string, std::string> patchState(const std::filesystem::path& patch) const {
    return {{kPatchKey, patch.string() + std::string(1, '\0')}};
  }

  Lv2World world;
};

struct BlockCase {
  const char* name;
  std::vector<std::uint32_t> blocks;
  double rate;
};

class Blocks : public Lv2Plugin, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(Blocks, GiveTheSamplesOfRenderMidiBitForBit) {
  const BlockCase& c = GetParam();
  const auto patch = testPatch("knob-ring.toml");
  const auto events = randomNotes(7 + static_cast<unsigned>(c.blocks[0]), 8, c.rate);
  const auto ref = reference(patch, events, c.rate);
  Lv2Instance plugin(world, c.rate);
  plugin.restore(patchState(patch));
  plugin.countAllocations = plovex::test::AllocationGuard::available();
  plugin.play(ref.size() + kKsmps + 4096, c.blocks, events);
  EXPECT_EQ(plugin.latency(), static_cast<float>(kKsmps));
  expectSameBits(plugin.left, ref);
  EXPECT_EQ(plugin.left, plugin.right) << "a mono patch sounds on both outputs";
  EXPECT_EQ(plugin.allocations, 0) << "the audio thread allocated";
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndRates, Blocks,
    ::testing::Values(BlockCase{"one", {1}, 48000}, BlockCase{"seven", {7}, 48000}, BlockCase{"b64", {64}, 48000},
                      BlockCase{"b512", {512}, 48000}, BlockCase{"b4096", {4096}, 48000},
                      BlockCase{"varying", {1, 7, 64, 300, 4096, 13, 2, 511}, 48000},
                      BlockCase{"varying_at_44100", {5, 64, 1000, 1, 333}, 44100}, BlockCase{"b64_at_44100", {64}, 44100}),
    [](const auto& info) { return std::string(info.param.name); });

// The host's file chooser: a patch:Set message in the event input; the
// plug-in loads the patch through the host's worker, off the audio thread,
// and it takes over at a period boundary.
TEST_F(Lv2Plugin, APatchChosenByPatchSetPlaysFromThePeriodAfterItsLoad) {
  const auto patch = testPatch("knob-ring.toml");
  Lv2Instance plugin(world, 48000);
  plugin.sendPatchPath(patch);
  plugin.play(kKsmps, {kKsmps}, {});  // the worker loads it after this block
  const auto events = randomNotes(31, 6, 48000);
  const auto ref = reference(patch, events, 48000);
  plugin.left.clear();
  plugin.play(ref.size() + kKsmps + 1024, {64}, events);
  expectSameBits(plugin.left, ref);
  EXPECT_THAT(plugin.save().at(kPatchKey), HasSubstr("knob-ring.toml"));
}

// The stereo input bus: in(1) and in(2) read it, a period late like all
// output; the patch mixes them with 0.5 and 0.25 while its key is held.
TEST_F(Lv2Plugin, TheStereoInputReachesInOneAndTwo) {
  Lv2Instance plugin(world, 48000);
  plugin.restore(patchState(testPatch("through.toml")));
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  constexpr std::size_t kFrames = 9600;
  for (std::size_t i = 0; i < kFrames; ++i) {
    plugin.inLeft.push_back(noise(rng));
    plugin.inRight.push_back(noise(rng));
  }
  plugin.play(kFrames + kKsmps, {1, 7, 100, 64}, {{0, {0x90, 60, 100}}});
  std::size_t differ = 0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double half = static_cast<double>(plugin.inLeft[i]) * 0.5, quarter = static_cast<double>(plugin.inRight[i]) * 0.25;
    differ += plugin.left[i + kKsmps] != static_cast<float>(half + quarter);
  }
  EXPECT_EQ(differ, 0u);
}

// The same input through `plovex render --input` gives the same bits.
TEST_F(Lv2Plugin, TheInputGivesTheSamplesOfRenderInputBitForBit) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(-0.8f, 0.8f);
  constexpr std::size_t kFrames = 24000;
  std::vector<float> l, r;
  std::vector<double> interleaved;
  for (std::size_t i = 0; i < kFrames; ++i) {
    l.push_back(noise(rng));
    r.push_back(noise(rng));
    interleaved.push_back(l.back());
    interleaved.push_back(r.back());
  }
  writeWav(dir / "in.wav", 48000, 2, interleaved);
  const std::vector<TimedEvent> events{{100, {0x90, 60, 100}}, {9000, {0x80, 60, 0}}, {12000, {0x90, 64, 90}}, {20000, {0x80, 64, 0}}};
  const auto ref = reference(testPatch("through.toml"), events, 48000, "--input " + (dir / "in.wav").string());
  Lv2Instance plugin(world, 48000);
  plugin.restore(patchState(testPatch("through.toml")));
  plugin.inLeft = l;
  plugin.inRight = r;
  plugin.play(ref.size() + kKsmps + 512, {1, 33, 256, 4096}, events);
  expectSameBits(plugin.left, ref);
}

TEST_F(Lv2Plugin, StateRoundTripGivesTheSameBytesAndTheSameSound) {
  const auto src = write("mine.toml", readText(testPatch("knob-ring.toml")));
  const auto events = randomNotes(3, 5, 48000);
  Lv2Instance a(world, 48000);
  a.restore(patchState(src));
  a.setControl("control1", 0.8f);
  a.play(48000, {256}, events);
  const auto saved = a.save();
  ASSERT_TRUE(saved.count(kStateKey)) << "the state blob is saved";
  // Another machine: the patch file is gone, the state alone brings it.
  std::filesystem::remove(src);
  Lv2Instance b(world, 48000);
  b.setControl("control1", 0.8f);
  b.restore(saved);
  EXPECT_EQ(b.save(), saved);
  Lv2Instance c(world, 48000);
  c.restore(saved);
  c.setControl("control1", 0.8f);
  b.play(48000, {256}, events);
  c.play(48000, {100}, events);
  EXPECT_EQ(b.left, c.left);
  const std::string status = b.save().at("urn:plovex:scansyn#status");
  EXPECT_THAT(status, HasSubstr("playing")) << status;
  double peak = 0;
  for (float v : b.left) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  EXPECT_GT(peak, 0.01);
}

TEST_F(Lv2Plugin, ADamagedStateIsRefusedAndTheDefaultPatchLoads) {
  Lv2Instance a(world, 48000);
  a.restore(patchState(testPatch("knob-ring.toml")));
  auto saved = a.save();
  const std::string good = saved.at(kStateKey);
  for (const std::string& bad : {good.substr(0, good.size() / 2) + std::string(1, '\0'), std::string("Zm9v") + std::string(1, '\0'),
                                 std::string("!!!") + std::string(1, '\0')}) {
    Lv2Instance b(world, 48000);
    b.restore({{kStateKey, bad}});
    const auto after = b.save();
    EXPECT_THAT(after.at("urn:plovex:scansyn#status"), HasSubstr("refused"));
    EXPECT_THAT(after.at(kPatchKey), HasSubstr("presets/01-"));
    b.play(4096, {512}, {});
  }
}

TEST_F(Lv2Plugin, APatchWithAMistakeKeepsThePreviousOneAndSaysWhere) {
  const auto bad = write("bad.toml", readText(testPatch("knob-ring.toml")) + "\n[instr.more]\ncode = \"\"\"\nout(nosuch(1))\n\"\"\"\n");
  Lv2Instance a(world, 48000);
  a.restore(patchState(testPatch("knob-ring.toml")));
  a.restore(patchState(bad));
  const auto after = a.save();
  EXPECT_THAT(after.at("urn:plovex:scansyn#status"), HasSubstr("bad.toml:"));
  EXPECT_THAT(after.at(kPatchKey), HasSubstr("knob-ring.toml"));
}

}  // namespace
}  // namespace plovex::plugin::test
