// The LV2 plug-in in process, through lilv: any block size and rate, MIDI
// at random frames, bit for bit the samples of `plovex render --midi` of the
// same notes (heard ksmps frames later: the latency it reports), nothing
// allocated on the audio thread, and the state saved and restored whole.

#include "Lv2Host.h"

#include "../live/MidiWriter.h"
#include "../render/EndToEndSupport.h"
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

using live::test::SmfEvent;
using ::testing::HasSubstr;

constexpr int kKsmps = 32;
constexpr const char* kPatchKey = "urn:plovex:scansyn#patch";
constexpr const char* kStateKey = "urn:distrho:state";

std::filesystem::path testPatch(const char* name) { return std::filesystem::path(PLOVEX_TEST_DATA) / "patches" / name; }

std::string readText(const std::filesystem::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Note pairs at random frames, with some stiffness moves (controller 74)
// between; each event's period is floor(frame / ksmps).
std::vector<TimedEvent> randomNotes(unsigned seed, int notes, double rate) {
  std::mt19937 rng(seed);
  std::vector<TimedEvent> ev;
  std::uint64_t at = 100;
  for (int n = 0; n < notes; ++n) {
    at += std::uniform_int_distribution<std::uint64_t>(50, static_cast<std::uint64_t>(rate * 0.08))(rng);
    const auto key = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(48, 84)(rng));
    const auto vel = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(30, 127)(rng));
    const std::uint64_t len = std::uniform_int_distribution<std::uint64_t>(1, static_cast<std::uint64_t>(rate * 0.15))(rng);
    ev.push_back({at, {0x90, key, vel}});
    ev.push_back({at + len / 2, {0xb0, 74, static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 127)(rng))}});
    ev.push_back({at + len, {0x80, key, 0}});
  }
  std::stable_sort(ev.begin(), ev.end(), [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
  return ev;
}

class Lv2Plugin : public render::test::EndToEnd {
 protected:
  Lv2Plugin() : world(PLOVEX_LV2_BUNDLE) {}

  // The MIDI file that puts each event in the period the plug-in gives it:
  // one pulse is one period (rate / 100 pulses a quarter, ksmps * 10 ms a
  // quarter).
  std::filesystem::path midiOf(const std::vector<TimedEvent>& events, double rate) const {
    std::vector<SmfEvent> smf{live::test::tempo(0, 0, kKsmps * 10000)};
    for (const auto& e : events) smf.push_back({0, static_cast<int>(e.frame / kKsmps), e.bytes});
    const auto file = dir / "notes.mid";
    EXPECT_TRUE(live::test::writeSmf(file, 0, static_cast<int>(rate / 100), smf));
    return file;
  }

  // `patch` rendered from the events by plovex render --midi at `rate`.
  std::vector<double> reference(const std::filesystem::path& patch, const std::vector<TimedEvent>& events, double rate) const {
    std::string text = readText(patch);
    const auto at = text.find("sr = 48000");
    if (at != std::string::npos) text.replace(at, 10, "sr = " + std::to_string(static_cast<int>(rate)));
    const auto copy = write("at-rate.toml", text);
    const auto wav = dir / "ref.wav";
    const auto r = render(copy, wav, "--midi " + midiOf(events, rate).string());
    EXPECT_EQ(r.status, 0) << r.err;
    return read(wav).samples;
  }

  std::map<std::string, std::string> patchState(const std::filesystem::path& patch) const {
    return {{kPatchKey, patch.string() + std::string(1, '\0')}};
  }

  Lv2World world;
};

// Bit for bit, ksmps frames late; silence before.
void expectSameBits(const std::vector<float>& got, const std::vector<double>& ref) {
  ASSERT_GE(got.size(), ref.size() + kKsmps);
  for (int i = 0; i < kKsmps; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], 0.0f) << "frame " << i;
  std::size_t differ = 0, first = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    const float want = static_cast<float>(ref[i]);
    if (std::memcmp(&want, &got[i + kKsmps], sizeof want) != 0 && differ++ == 0) first = i;
  }
  EXPECT_EQ(differ, 0u) << "first at reference frame " << first << ": " << got[first + kKsmps] << " vs " << ref[first];
  double peak = 0;
  for (double v : ref) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01) << "the reference is silent";
}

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
