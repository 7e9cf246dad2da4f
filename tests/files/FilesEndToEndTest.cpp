// The real plovex binary given the files a user hands over: outputs that are
// not regular files or that are also inputs, damaged MIDI files, sound files
// whose headers claim more than they hold, and texts that hold terminal
// escapes.  Every case ends by itself (a `timeout` guards the command: a
// run that would block fails instead of hanging the suite).

#include "EndToEndSupport.h"

#include "../live/MidiWriter.h"

#include <gmock/gmock.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A tone of 50 Hz read by soundin, 0.032 s at 1000 Hz.
std::string soundinPatch(const std::string& file) {
  return "[options]\nsr = 1000\nksmps = 8\n[instr.x]\ncode = '''\na1 = soundin(\"" + file +
         "\")\nout(a1)\n'''\n[[note]]\ninstr = \"x\"\nstart = 0\ndur = 0.032\n";
}
const char* kMidiPatch =
    "[options]\nsr = 1000\nksmps = 10\n[instr.x]\ncode = '''\nout(0)\n'''\n[midi]\nchannel = 1\ninstr = \"x\"\nrelease = 0.01\n";

std::string readAll(const std::filesystem::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isKind(const std::filesystem::path& p, mode_t kind) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// A target that is not a regular file, or an output that is also an input:
// refused before anything is made, the target left as it was.
struct OutputRow {
  const char* name;
  std::function<void(const std::filesystem::path& dir)> make;  // makes the target (and inputs)
  std::string command;                                          // after `plovex`, in the test's folder
  const char* says;
  std::function<bool(const std::filesystem::path& dir)> intact;
};
void PrintTo(const OutputRow& r, std::ostream* os) { *os << r.name; }

// A render command with the built module.
std::string renderWith(const std::string& args) { return "render " + args + " --module '" PLOVEX_MODULE_PATH "'"; }

const std::vector<OutputRow>& outputRows() {
  static const std::vector<OutputRow> rows{
      {"render_to_a_fifo", [](const auto& d) { ::mkfifo((d / "out.wav").c_str(), 0644); },
       renderWith("p.toml -o out.wav"), "cannot write 'out.wav': it is a FIFO, not a regular file",
       [](const auto& d) { return isKind(d / "out.wav", S_IFIFO); }},
      {"render_to_a_device", [](const auto& d) { ::mknod((d / "out.wav").c_str(), S_IFCHR | 0644, makedev(1, 3)); },
       renderWith("p.toml -o out.wav"), "cannot write 'out.wav': it is a character device, not a regular file",
       [](const auto& d) { return isKind(d / "out.wav", S_IFCHR); }},
      {"render_to_a_folder", [](const auto& d) { std::filesystem::create_directory(d / "out.wav"); },
       renderWith("p.toml -o out.wav"), "cannot write 'out.wav': it is a folder",
       [](const auto& d) { return isKind(d / "out.wav", S_IFDIR); }},
      {"render_over_its_soundin_file", [](const auto&) {}, renderWith("in.toml -o tone.wav"),
       "the output 'tone.wav' is also read by this render, as the soundin file 'tone.wav' (in.toml:6:6)",
       [](const auto& d) { return readAll(d / "tone.wav") == readAll(d / "tone-copy.wav"); }},
      {"render_over_its_midi_file",
       [](const auto& d) {
         using namespace plovex::live::test;
         writeSmf(d / "m.wav", 0, 96, {noteOn(0, 0, 1, 60, 100), noteOff(0, 48, 1, 60)});
         std::filesystem::copy_file(d / "m.wav", d / "m-copy.wav");
       },
       renderWith("midi.toml --midi m.wav -o m.wav"), "the output 'm.wav' is also read by this render, as the MIDI file 'm.wav'",
       [](const auto& d) { return readAll(d / "m.wav") == readAll(d / "m-copy.wav"); }},
      {"matrix_to_a_device", [](const auto& d) { ::mknod((d / "m.mat").c_str(), S_IFCHR | 0644, makedev(1, 3)); },
       "matrix chain masses=8 -o m.mat", "cannot write 'm.mat': it is a character device, not a regular file",
       [](const auto& d) { return isKind(d / "m.mat", S_IFCHR); }},
      {"matrix_picture_to_a_fifo", [](const auto& d) { ::mkfifo((d / "p.png").c_str(), 0644); },
       "matrix chain masses=8 -o m.mat --picture p.png", "cannot write 'p.png': it is a FIFO, not a regular file",
       [](const auto& d) { return isKind(d / "p.png", S_IFIFO) && !std::filesystem::exists(d / "m.mat"); }},
      {"matrix_with_a_wrong_trajectory", [](const auto&) {}, "matrix chain masses=8 --trajectory snake --picture p.png -o m.mat",
       "a trajectory through 'chain' is one of 'along', 'bounce', not 'snake'",
       [](const auto& d) { return !std::filesystem::exists(d / "m.mat") && !std::filesystem::exists(d / "p.png"); }},
      {"matrix_and_picture_one_file", [](const auto&) {}, "matrix chain masses=8 -o m.png --picture m.png",
       "-o and --picture both name 'm.png'", [](const auto& d) { return !std::filesystem::exists(d / "m.png"); }},
  };
  return rows;
}

class Outputs : public EndToEnd, public ::testing::WithParamInterface<OutputRow> {};

TEST_P(Outputs, AreRefusedBeforeAnythingIsMadeAndLeftAsTheyWere) {
  const OutputRow& row = GetParam();
  std::vector<double> tone(64);
  for (std::size_t n = 0; n < tone.size(); ++n) tone[n] = 0.5 * std::sin(2 * M_PI * 50 * static_cast<double>(n) / 1000);
  writeWav(dir / "tone.wav", 1000, 1, tone);
  std::filesystem::copy_file(dir / "tone.wav", dir / "tone-copy.wav");
  write("p.toml", soundinPatch("tone.wav"));
  write("in.toml", soundinPatch("tone.wav"));
  write("midi.toml", kMidiPatch);
  row.make(dir);
  const RunResult r = run(row.command, "cd '" + dir.string() + "' && timeout 20 ");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr(row.says));
  EXPECT_TRUE(row.intact(dir));
  // No temporary file is left beside the target.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".part"))) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Files, Outputs, ::testing::ValuesIn(outputRows()),
                         [](const ::testing::TestParamInfo<OutputRow>& i) { return std::string(i.param.name); });

using Bytes = std::vector<std::uint8_t>;

void writeBytes(const std::filesystem::path& f, const Bytes& b) {
  std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes oneTrack(const Bytes& body) { return plovex::live::test::oneTrackBytes(body); }

// Damaged MIDI files through `plovex render --midi`: each ends by itself
// with one message of ours (none of a library), under -q too.
struct MidiRow {
  const char* name;
  Bytes file;
  const char* flags;
  int status;
  std::vector<const char*> lines;  // the lines of stderr, each as a part it holds (all of them: no more lines)
};
void PrintTo(const MidiRow& r, std::ostream* os) { *os << r.name; }

const std::vector<MidiRow>& midiRows() {
  static const std::vector<MidiRow> rows{
      {"no_end_of_track_verbose", oneTrack({0x00, 0x90, 0x3c, 0x40}), "-v", 0,
       {"plovex render: in.mid: track 1 has no End-of-Track event: it ends at the end of its chunk (byte 26)", "rendered "}},
      {"no_end_of_track_quiet", oneTrack({0x00, 0x90, 0x3c, 0x40}), "-q", 0, {}},
      {"note_off_16_days_later", oneTrack({0x00, 0x90, 0x3c, 0x40, 0xff, 0xff, 0xff, 0x7f, 0x80, 0x3c, 0x00, 0x00, 0xff, 0x2f, 0x00}),
       "", 2, {"plovex render: in.mid: the event at byte 26 comes 1398101 s into the file, past the 86400 s a render may last"}},
      {"tempo_of_one_byte_quiet", oneTrack({0x00, 0xff, 0x51, 0x01, 0x20, 0x00, 0x90, 0x3c, 0x40}), "-q", 2,
       {"plovex render: in.mid: not a standard MIDI file, or a damaged one: the meta event 0x51 has 1 data bytes, where the "
        "format gives it 3 (the event at byte 22)"}},
      {"system_status_quiet", oneTrack({0x00, 0xf2, 0x00, 0x00}), "-q", 2,
       {"plovex render: in.mid: not a standard MIDI file, or a damaged one: the status byte 0xf2 is not one a MIDI file may hold"}},
      {"f7_escape_and_running_status", oneTrack({0x00, 0xf7, 0x02, 0xf8, 0xfa, 0x00, 0x90, 0x3c, 0x40, 0x30, 0x3c, 0x00, 0x00, 0xff, 0x2f, 0x00}),
       "-q", 0, {}},
  };
  return rows;
}

class DamagedMidi : public EndToEnd, public ::testing::WithParamInterface<MidiRow> {};

TEST_P(DamagedMidi, EndsWithOneMessageOfOurs) {
  const MidiRow& row = GetParam();
  writeBytes(dir / "in.mid", row.file);
  write("p.toml", kMidiPatch);
  const RunResult r = run(renderWith(std::string("p.toml --midi in.mid -o out.wav ") + row.flags), "cd '" + dir.string() + "' && timeout 20 ");
  EXPECT_EQ(r.status, row.status) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), row.lines.size()) << r.err;
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(row.lines[i])) << r.err;
  EXPECT_EQ(std::filesystem::exists(dir / "out.wav"), row.status == 0);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedMidi, ::testing::ValuesIn(midiRows()),
                         [](const ::testing::TestParamInfo<MidiRow>& i) { return std::string(i.param.name); });

// A MIDI file of 4 * 10^6 notes read with the address space held to
// 150 MB: the reader runs out, says so in our words and the run ends with
// exit 1 (the memory, not the file, was at fault).
TEST_F(EndToEnd, AMidiFileThatExhaustsMemoryIsOutOfMemory) {
#ifdef PLOVEX_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space, so it cannot be limited";
#endif
  Bytes body{0x00, 0x90, 0x3c, 0x40, 0x01, 0x3c, 0x00};
  for (int n = 1; n < 4000000; ++n) body.insert(body.end(), {0x01, 0x3c, 0x40, 0x01, 0x3c, 0x00});
  body.insert(body.end(), {0x00, 0xff, 0x2f, 0x00});
  Bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k'};
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  f.insert(f.end(), body.begin(), body.end());
  writeBytes(dir / "big.mid", f);
  write("p.toml", kMidiPatch);
  const RunResult r = run(renderWith("p.toml --midi big.mid -o out.wav -q"), "cd '" + dir.string() + "' && ulimit -v 150000 && ");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "plovex render: big.mid: out of memory while reading it\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// A FLAC file of 160 bytes whose header claims 2^28 - 1 frames (2 GiB as
// the values a note plays): the file is read for what it holds.
TEST_F(EndToEnd, ASoundFileIsHeldForWhatItHoldsNotWhatItsHeaderClaims) {
  std::string flac = readAll(std::filesystem::path(PLOVEX_SOURCE_DIR) / "fuzz/corpus/soundin/pcm16-mono.flac");
  ASSERT_EQ(flac.substr(0, 4), "fLaC");
  const std::uint64_t claimed = (std::uint64_t{1} << 28) - 1;
  flac[21] = static_cast<char>((static_cast<unsigned char>(flac[21]) & 0xf0) | ((claimed >> 32) & 0x0f));
  for (int k = 0; k < 4; ++k) flac[22 + k] = static_cast<char>(claimed >> (24 - 8 * k));
  write("claims.flac", flac);
  write("p.toml", soundinPatch("claims.flac"));
  const RunResult r = render(dir / "p.toml", dir / "out.wav", "-q");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(dir / "out.wav").frames(), 32u);
  // The children's peak: the shell and plovex, never the gigabytes claimed.
  rusage use{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &use), 0);
  EXPECT_LT(use.ru_maxrss, 400 * 1024) << "KiB at the peak";
}

// Texts from files and patches that hold terminal escapes, or are very long,
// come back escaped and cut.
struct TextRow {
  const char* name;
  std::string patch;
  std::vector<std::pair<std::string, std::string>> files;  // written beside the patch
  const char* says;
};
void PrintTo(const TextRow& r, std::ostream* os) { *os << r.name; }

std::string withTable(const std::string& path) {
  return "[table.1]\ngen = \"file\"\npath = \"" + path + "\"\n" + soundinPatch("tone.wav");
}

const std::vector<TextRow>& textRows() {
  static const std::vector<TextRow> rows{
      {"table_file_word_with_escapes", withTable("t.txt"), {{"t.txt", "1 2 \x1b]0;owned\x07\x1b[2J 3"}},
       "expected a number, found '\\x1b]0;owned\\x07\\x1b[2J'"},
      {"table_file_word_of_a_megabyte", withTable("t.txt"), {{"t.txt", "1 " + std::string(1 << 20, 'x')}},
       "expected a number, found 'xxxxxxxx"},
      {"table_file_name_with_escapes", withTable("\\u001b[31mred"), {}, "cannot read the table file '\\x1b[31mred'"},
      {"soundin_name_with_escapes",
       "[options]\nsr = 1000\nksmps = 8\n[instr.x]\ncode = \"\"\"\na1 = soundin(\"\\u001b]2;title\\u0007.wav\")\nout(a1)\n\"\"\"\n"
       "[[note]]\ninstr = \"x\"\nstart = 0\ndur = 0.032\n",
       {},
       "soundin: cannot read the sound file '\\x1b]2;title\\x07.wav'"},
      {"instrument_name_with_escapes", "[instr.\"\\u001b[2J\"]\ncode = 'out(0)'\n", {},
       "found '\\x1b[2J'"},
  };
  return rows;
}

class HostileText : public EndToEnd, public ::testing::WithParamInterface<TextRow> {};

TEST_P(HostileText, IsShownEscapedAndCut) {
  const TextRow& row = GetParam();
  for (const auto& [name, text] : row.files) write(name, text);
  std::vector<double> tone(64, 0.25);
  writeWav(dir / "tone.wav", 1000, 1, tone);
  write("p.toml", row.patch);
  const RunResult r = run(renderWith("p.toml -o out.wav"), "cd '" + dir.string() + "' && timeout 20 ");
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(row.says));
  for (char c = 0; c < 0x20; ++c) {
    if (c != '\n') {
      EXPECT_EQ(r.err.find(c), std::string::npos) << "control character " << int(c) << " in: " << r.err;
    }
  }
  EXPECT_LT(r.err.size(), 2000u) << r.err.substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileText, ::testing::ValuesIn(textRows()),
                         [](const ::testing::TestParamInfo<TextRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace plovex::render::test
