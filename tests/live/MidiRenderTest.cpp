// plovex render --midi: MIDI files through the same period loop as play,
// checked against [[note]] lists written by hand to mean the same notes.

#include "LivePatches.h"
#include "MidiWriter.h"

#include "../render/EndToEndSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace plovex::live::test {
namespace {

using render::test::EndToEnd;
using ::testing::HasSubstr;

constexpr int kRate = 48000;
constexpr int kKsmps = 32;  // 0.5 s, 0.25 s and the releases below are whole periods

struct HandNote {
  double start, dur;
  double freq, velocity;
  int key, voice;
};

// Every digit, so the patch gives the very value.
std::string exact(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string handPatch(const std::vector<HandNote>& notes) {
  std::string text = ringTables(kRate, kKsmps) + kStrikeInstrument;
  for (const auto& n : notes)
    text += "[[note]]\ninstr = \"strike\"\nstart = " + exact(n.start) + "\ndur = " + exact(n.dur) +
            "\np = [" + exact(n.freq) + ", " + exact(n.velocity) + ", " + std::to_string(n.key) +
            ", 1, " + std::to_string(n.voice) + "]\n";
  return text;
}

double keyHz(int key) { return 440.0 * std::exp2((key - 69) / 12.0); }

struct FileCase {
  const char* name;
  int format;
  std::vector<SmfEvent> events;  // ppqn 96
  double release;
  int voices;
  std::vector<HandNote> same;  // the [[note]] list that means the same
};

class MidiRender : public EndToEnd, public ::testing::WithParamInterface<FileCase> {};

TEST_P(MidiRender, EqualsTheSameNotesWrittenByHand) {
  const FileCase& c = GetParam();
  const auto mid = dir / "in.mid";
  ASSERT_TRUE(writeSmf(mid, c.format, 96, c.events));
  const auto live = write("live.toml", ringTables(kRate, kKsmps) + midiSection(c.release, c.voices) + kStrikeInstrument);
  const auto hand = write("hand.toml", handPatch(c.same));
  const auto r1 = render(live, dir / "live.wav", "--midi '" + mid.string() + "'");
  ASSERT_EQ(r1.status, 0) << r1.err;
  const auto r2 = render(hand, dir / "hand.wav");
  ASSERT_EQ(r2.status, 0) << r2.err;
  const auto a = read(dir / "live.wav");
  const auto b = read(dir / "hand.wav");
  ASSERT_TRUE(a.ok && b.ok);
  ASSERT_EQ(a.frames(), b.frames());
  const auto diff = std::mismatch(a.samples.begin(), a.samples.end(), b.samples.begin());
  EXPECT_TRUE(diff.first == a.samples.end()) << "first difference at frame " << (diff.first - a.samples.begin()) << ": "
                                             << *diff.first << " against " << *diff.second;
  double peak = 0;
  for (double s : a.samples) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.01);
}

// velocity 127 -> 1; the hand notes last from note-on to note-off plus the release.
INSTANTIATE_TEST_SUITE_P(
    Files, MidiRender,
    ::testing::Values(
        // Type 0 at 120 quarter notes a minute: quarter note = 0.5 s.
        FileCase{"type0", 0,
                 {noteOn(0, 96, 1, 60, 127), noteOff(0, 192, 1, 60), noteOn(0, 144, 1, 67, 64), noteOff(0, 240, 1, 67)},
                 0.25, 8,
                 {{0.5, 0.75, keyHz(60), 1.0, 60, 1}, {0.75, 0.75, keyHz(67), 64 / 127.0, 67, 2}}},
        // Type 1: a tempo track that doubles the tempo at 1 s, and a note track.
        FileCase{"type1_tempo", 1,
                 {tempo(0, 0, 500000), tempo(0, 192, 250000), noteOn(1, 96, 1, 57, 100), noteOff(1, 192, 1, 57),
                  noteOn(1, 288, 1, 69, 127), noteOff(1, 384, 1, 69)},
                 0.5, 8,
                 {{0.5, 1.0, keyHz(57), 100 / 127.0, 57, 1}, {1.25, 0.75, keyHz(69), 1.0, 69, 1}}},
        // One voice: the second note-on releases the first note.
        FileCase{"voice_limit", 0,
                 {noteOn(0, 96, 1, 60, 127), noteOn(0, 144, 1, 64, 127), noteOff(0, 192, 1, 60), noteOff(0, 240, 1, 64)},
                 0.25, 1,
                 {{0.5, 0.5, keyHz(60), 1.0, 60, 1}, {0.75, 0.75, keyHz(64), 1.0, 64, 2}}},
        // A note never released is released at the end of the file.
        FileCase{"held_to_the_end", 0,
                 {noteOn(0, 96, 1, 62, 127), controller(0, 192, 1, 1, 0)},
                 0.25, 8,
                 {{0.5, 0.75, keyHz(62), 1.0, 62, 1}}},
        // All notes off releases every held note of the channel, both notes
        // of a key struck twice among them; the file goes on to where their
        // releases end, so a note left held would sound on past it.
        FileCase{"all_notes_off_same_key", 0,
                 {noteOn(0, 96, 1, 60, 127), noteOn(0, 144, 1, 60, 127), controller(0, 192, 1, 123, 0),
                  controller(0, 240, 1, 1, 0)},
                 0.25, 2,
                 {{0.5, 0.75, keyHz(60), 1.0, 60, 1}, {0.75, 0.5, keyHz(60), 1.0, 60, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, MidiNotesOfASoundFileEqualTheSameNotesWrittenByHand) {
  // soundin reads its file once, before the first period, and every MIDI
  // note plays it from its start.
  std::vector<double> ramp(9600);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::sin(0.01 * static_cast<double>(i)) * 0.5;
  writeWav(dir / "s.wav", kRate, 1, ramp);
  const std::string instr = "[instr.sample]\ncode = \"\"\"\nasig = soundin(\"s.wav\")\nout(asig * p5)\n\"\"\"\n";
  const std::string options = "[options]\nsr = 48000\nksmps = 32\n";
  const auto live = write("live.toml", options + "[midi]\ninstr = \"sample\"\nrelease = 0.25\n" + instr);
  const auto hand = write("hand.toml", options + instr +
                                           "[[note]]\ninstr = \"sample\"\nstart = 0.5\ndur = 0.75\np = [0, 1]\n"
                                           "[[note]]\ninstr = \"sample\"\nstart = 0.75\ndur = 0.75\np = [0, " + exact(64 / 127.0) + "]\n");
  ASSERT_TRUE(writeSmf(dir / "in.mid", 0, 96, {noteOn(0, 96, 1, 60, 127), noteOn(0, 144, 2, 67, 64), noteOff(0, 192, 1, 60),
                                              noteOff(0, 240, 2, 67)}));
  const auto r1 = render(live, dir / "live.wav", "--midi '" + (dir / "in.mid").string() + "'");
  ASSERT_EQ(r1.status, 0) << r1.err;
  ASSERT_EQ(render(hand, dir / "hand.wav").status, 0);
  const auto a = read(dir / "live.wav");
  const auto b = read(dir / "hand.wav");
  ASSERT_EQ(a.frames(), b.frames());
  EXPECT_EQ(a.samples, b.samples);
}

struct KnobCase {
  const char* name;
  int controller;
};

class KeyboardExample : public EndToEnd, public ::testing::WithParamInterface<KnobCase> {};

TEST_P(KeyboardExample, EachKnobMovesTheSoundFromItsMessageOn) {
  const auto patch = std::filesystem::path(PLOVEX_EXAMPLES) / "keyboard-knobs.toml";
  const std::vector<SmfEvent> keys{noteOn(0, 0, 1, 48, 110), noteOn(0, 48, 1, 55, 90), noteOff(0, 192, 1, 48), noteOff(0, 192, 1, 55)};
  auto turned = keys;
  turned.push_back(controller(0, 96, 1, GetParam().controller, 127));  // at 0.5 s
  ASSERT_TRUE(writeSmf(dir / "keys.mid", 0, 96, keys));
  ASSERT_TRUE(writeSmf(dir / "turned.mid", 0, 96, turned));
  const auto r1 = render(patch, dir / "keys.wav", "--midi '" + (dir / "keys.mid").string() + "'");
  ASSERT_EQ(r1.status, 0) << r1.err;
  ASSERT_EQ(render(patch, dir / "turned.wav", "--midi '" + (dir / "turned.mid").string() + "'").status, 0);
  const auto a = read(dir / "keys.wav");
  const auto b = read(dir / "turned.wav");
  ASSERT_EQ(a.frames(), b.frames());
  const auto at = static_cast<std::ptrdiff_t>(kRate / 2);
  EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.begin() + at, b.samples.begin()));
  EXPECT_FALSE(std::equal(a.samples.begin() + at, a.samples.end(), b.samples.begin() + at));
  double peak = 0;
  for (double s : a.samples) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Knobs, KeyboardExample,
                         ::testing::Values(KnobCase{"stiffness", 74}, KnobCase{"damping", 71}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FieldCase {
  int p;
  double expected;
};

class MidiFields : public EndToEnd, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(MidiFields, AreWhatTheDocumentsSay) {
  // One note, key 64, velocity 100, channel 3, at 0.5 s; the instrument
  // puts one field on its output, which the float file holds as a float.
  const FieldCase& c = GetParam();
  const auto patch = write("p.toml", "[options]\nsr = 48000\nksmps = 32\n[midi]\ninstr = \"f\"\n"
                                     "[instr.f]\ncode = \"\"\"\nout(p" + std::to_string(c.p) + ")\n\"\"\"\n");
  ASSERT_TRUE(writeSmf(dir / "in.mid", 0, 96, {noteOn(0, 96, 3, 64, 100), noteOff(0, 192, 3, 64)}));
  const auto r = render(patch, dir / "out.wav", "--midi '" + (dir / "in.mid").string() + "' --sample-format double");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto a = read(dir / "out.wav");
  ASSERT_EQ(a.frames(), static_cast<std::size_t>(kRate));  // to the note-off at 1 s, no release
  EXPECT_EQ(a.samples[kRate / 2 - 1], 0.0);
  EXPECT_EQ(a.samples[kRate / 2], c.expected);
  EXPECT_EQ(a.samples.back(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, MidiFields,
                         ::testing::Values(FieldCase{1, 1.0}, FieldCase{2, 0.5}, FieldCase{3, -1.0},
                                           FieldCase{4, 440.0 * std::exp2((64 - 69) / 12.0)}, FieldCase{5, 100 / 127.0},
                                           FieldCase{6, 64.0}, FieldCase{7, 3.0}, FieldCase{8, 1.0}),
                         [](const auto& info) { return "p" + std::to_string(info.param.p); });

TEST_F(EndToEnd, MidiControllerMovesTheSound) {
  // Controller 74 stiffens the springs from its note-on on: the same notes
  // with and without it agree up to that period and differ after it.
  const auto patch = write("p.toml", ringTables(kRate, kKsmps) + midiSection(0.25, 8) + kStrikeInstrument);
  const std::vector<SmfEvent> notes{noteOn(0, 96, 1, 60, 127), noteOff(0, 288, 1, 60)};
  auto moved = notes;
  moved.push_back(controller(0, 192, 1, 74, 127));  // at 1.0 s
  ASSERT_TRUE(writeSmf(dir / "plain.mid", 0, 96, notes));
  ASSERT_TRUE(writeSmf(dir / "moved.mid", 0, 96, moved));
  ASSERT_EQ(render(patch, dir / "plain.wav", "--midi '" + (dir / "plain.mid").string() + "'").status, 0);
  ASSERT_EQ(render(patch, dir / "moved.wav", "--midi '" + (dir / "moved.mid").string() + "'").status, 0);
  const auto a = read(dir / "plain.wav");
  const auto b = read(dir / "moved.wav");
  ASSERT_EQ(a.frames(), b.frames());
  const std::size_t at = kRate;  // 1.0 s
  EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.begin() + at, b.samples.begin()));
  EXPECT_FALSE(std::equal(a.samples.begin() + at, a.samples.end(), b.samples.begin() + at));
}

struct BadCase {
  const char* name;
  std::string midiBytes;  // written as the MIDI file
  bool withMidiSection;
  const char* message;
};

class MidiRenderRefuses : public EndToEnd, public ::testing::WithParamInterface<BadCase> {};

TEST_P(MidiRenderRefuses, WithAClearMessageAndNoFile) {
  const BadCase& c = GetParam();
  const auto mid = dir / "in.mid";
  if (c.midiBytes == "good") {
    ASSERT_TRUE(writeSmf(mid, 0, 96, {noteOn(0, 0, 1, 60, 100), noteOff(0, 96, 1, 60)}));
  } else {
    std::ofstream(mid, std::ios::binary) << c.midiBytes;
  }
  std::string text = ringTables(kRate, kKsmps) + kStrikeInstrument;
  text += c.withMidiSection ? midiSection(0.1, 4) : "[[note]]\ninstr = \"strike\"\nstart = 0\ndur = 0.1\np = [220, 1, 60, 1, 1]\n";
  const auto patch = write("p.toml", text);
  const auto r = render(patch, dir / "out.wav", "--midi '" + mid.string() + "'");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr(c.message));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// A header that promises a track the file does not hold.
const std::string kTruncated = std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x40\0\x90\x3c", 25);

INSTANTIATE_TEST_SUITE_P(Inputs, MidiRenderRefuses,
                         ::testing::Values(BadCase{"not_midi", "this is a text file, not MIDI\n", true, "not a standard MIDI file"},
                                           BadCase{"truncated", kTruncated, true, "not a standard MIDI file"},
                                           BadCase{"empty", "", true, "not a standard MIDI file"},
                                           BadCase{"no_midi_section", "good", false, "the patch has no [midi] section"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, MidiFileThatIsMissingIsNamed) {
  const auto patch = write("p.toml", ringTables(kRate, kKsmps) + midiSection(0.1, 4) + kStrikeInstrument);
  const auto r = render(patch, dir / "out.wav", "--midi '" + (dir / "nowhere.mid").string() + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("nowhere.mid: no such MIDI file"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// The trial set-up before the first period is never seen: its network,
// never updated, gives no picture and no warning, and takes no note's name.
TEST_F(EndToEnd, TheTrialSetUpGivesNoPictureNoReportAndNoExitStatus) {
  std::string instr = kStrikeInstrument;
  const std::string noGraph = "0, 0, 0, 0, p8)";
  instr.replace(instr.find(noGraph), noGraph.size(), "0, 0, 0, 1, p8)");  // i_disp = 1
  const auto patch = write("p.toml", ringTables(kRate, kKsmps) + midiSection(0.1, 4) + instr +
                                         "[[note]]\ninstr = \"strike\"\nstart = 0\ndur = 0.1\np = [220, 1, 57, 1, 9]\n");
  ASSERT_TRUE(writeSmf(dir / "in.mid", 0, 96, {noteOn(0, 48, 1, 60, 127), noteOff(0, 96, 1, 60)}));
  const auto pictures = dir / "pictures";
  std::filesystem::create_directory(pictures);
  const auto r = render(patch, dir / "out.wav", "--strict --display '" + pictures.string() + "' --midi '" + (dir / "in.mid").string() + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("never updated")));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(pictures)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The listed note, then the MIDI note, each with its bare strip beside it.
  EXPECT_THAT(names, ::testing::ElementsAre("strike-1-rows.png", "strike-1.png", "strike-2-rows.png", "strike-2.png"));
}

}  // namespace
}  // namespace plovex::live::test
