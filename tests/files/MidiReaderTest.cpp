// The MIDI file reader against a plain second reading of the format (on the
// fuzz seeds, the regression inputs and mutations of them), and the damaged
// and hostile files that once stopped or misled the reader.

#include "MidiModel.h"

#include "../live/MidiWriter.h"

#include <plovex/perform/MidiFile.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, not an error.
Bytes readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::filesystem::path> seedFiles() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"fuzz/corpus/midi", "fuzz/regress/midi"})
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(PLOVEX_SOURCE_DIR) / folder))
      files.push_back(e.path());
  // Directory order is unspecified. The mutation test draws from one random sequence across all
  // files, so it repeats only if they come in a fixed order.
  std::sort(files.begin(), files.end());
  return files;
}

// Both refuse, or both give the same messages at the same times.
void expectSameAsModel(const Bytes& bytes, const std::string& what) {
  const auto model = modelRead(bytes);
  std::optional<std::vector<TimedMidi>> read;
  std::string error;
  // Only MidiFileError counts as a refusal; another exception leaves this function and fails the
  // test.
  try {
    read = parseMidiFile(bytes, "t.mid").messages;
  } catch (const MidiFileError& e) {
    error = e.what();
  }
  ASSERT_EQ(read.has_value(), model.has_value()) << what << ": " << (read ? "read, the model refuses" : "refused: " + error);
  if (!read) return;
  ASSERT_EQ(read->size(), model->size()) << what;
  for (std::size_t i = 0; i < read->size(); ++i) {
    const TimedMidi &a = (*read)[i], &b = (*model)[i];
    // The tolerance is 1e-9 s up to one second and relative beyond it, 3.6e-6 s at an hour, since
    // the two readings may round their sums differently.
    ASSERT_NEAR(a.seconds, b.seconds, 1e-9 * std::max(1.0, b.seconds)) << what << ", message " << i;
    ASSERT_EQ(a.status, b.status) << what << ", message " << i;
    ASSERT_EQ(a.data1, b.data1) << what << ", message " << i;
    ASSERT_EQ(a.data2, b.data2) << what << ", message " << i;
  }
}

TEST(MidiReader, AgreesWithAPlainReadingOnEverySeed) {
  const auto files = seedFiles();
  ASSERT_GE(files.size(), 15u);
  std::size_t accepted = 0;
  for (const auto& f : files) {
    expectSameAsModel(readBytes(f), f.filename().string());
    accepted += modelRead(readBytes(f)).has_value();
  }
  // Two readings that refuse everything would agree as well, so a minimum of accepted files is
  // needed for the agreement to mean something.
  EXPECT_GE(accepted, 8u) << "the seeds should mostly be valid files";
}

// Every seed with bytes changed at random (a fixed sequence), the chunk
// lengths left as they are or not: thousands of near-valid files.
TEST(MidiReader, AgreesWithAPlainReadingOnMutatedSeeds) {
  // The standard fixes the output of mt19937, so a failing mutation number can be reproduced.
  // Adding a seed file shifts the mutations of the files sorted after it.
  std::mt19937 random(18);
  std::size_t accepted = 0, total = 0;
  for (const auto& f : seedFiles()) {
    const Bytes seed = readBytes(f);
    for (int m = 0; m < 600; ++m) {
      Bytes b = seed;
      const int changes = 1 + static_cast<int>(random() % 3);
      // With a six-byte header the first track's events start at byte 22: 14 bytes of header
      // chunk, then 8 of tag and length. One draw in eight may land anywhere, headers and lengths
      // included. Two changes may hit the same byte, or write the value already there.
      for (int k = 0; k < changes; ++k) {
        // Mostly inside the tracks, where the events are.
        const std::size_t at = b.size() > 22 && random() % 8 != 0 ? 22 + random() % (b.size() - 22) : random() % b.size();
        // Values at which the reading changes course: the edge between data and status (7f, 80),
        // channel statuses, system-exclusive and meta events with the tempo and end-of-track
        // types, and 81, which makes a number run on into the next byte.
        const std::uint8_t pick[] = {0x00, 0x7f, 0x80, 0x90, 0xb0, 0xc0, 0xf0, 0xf7, 0xff, 0x51, 0x2f, 0x81};
        b[at] = random() % 2 ? static_cast<std::uint8_t>(random()) : pick[random() % std::size(pick)];
      }
      expectSameAsModel(b, f.filename().string() + " mutation " + std::to_string(m));
      // A fatal assertion in the helper returns from the helper only, so without this the loop
      // would go on after the first mismatch.
      if (::testing::Test::HasFatalFailure()) return;
      accepted += modelRead(b).has_value();
      ++total;
    }
  }
  // Both outcomes need a fair share: with 15 seeds there are 9000 files, of which more than 900
  // and fewer than 8100 must be accepted.
  EXPECT_GT(accepted, total / 10);
  EXPECT_LT(accepted, total - total / 10);
}

// Files written by the tests' writer: both tracks of a type 1 file meet in
// time order, a tempo change in the second track holds for the first.
TEST(MidiReader, AgreesWithAPlainReadingOnWrittenFiles) {
  using namespace plovex::live::test;
  std::vector<SmfEvent> events;
  // Notes start 7 pulses apart and end 30 after their start, so they overlap across the tracks:
  // the first ends at 30, after the fifth starts at 28. The tempo changes, at i = 0, 37, 74 and so
  // on, sit 3 pulses past a start and never share a pulse with a note event.
  for (int i = 0; i < 200; ++i) {
    events.push_back(noteOn(i % 3, i * 7, 1 + i % 16, 40 + i % 50, 1 + i % 127));
    events.push_back(noteOff(i % 3, i * 7 + 30, 1 + i % 16, 40 + i % 50));
    if (i % 37 == 0) events.push_back(tempo(1 + i % 2, i * 7 + 3, 300000 + 1000 * i));
  }
  expectSameAsModel(smfBytes(1, 96, events), "type 1 of three tracks");
  const MidiFileContents read = parseMidiFile(smfBytes(1, 96, events), "t.mid");
  // 200 note-ons and 200 note-offs; the tempo changes are not handed on as messages.
  EXPECT_EQ(read.messages.size(), 400u);
  EXPECT_TRUE(read.notes.empty());
}

// The damaged and hostile files: each either reads, with a note when it was
// mended, or is refused with a message that says why and where.
struct Row {
  // `messages` is compared only when `reads` is true. An empty `says` on such a row means that no
  // note may be given at all.
  const char* name;
  Bytes bytes;
  bool reads;
  const char* says;   // in the note (read) or the error (refused)
  std::size_t messages = 0;
};
// Makes a failure print the row's name in place of its raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The wrapper puts 22 bytes before `body`, so the places named in the rows are 22 plus an offset
// into it.
Bytes file(const Bytes& body) { return plovex::live::test::oneTrackBytes(body); }

// `n` empty text events 0x0FFFFFFF pulses apart, then a note.
Bytes longDeltas(int n) {
  Bytes body;
  for (int i = 0; i < n; ++i) body.insert(body.end(), {0xff, 0xff, 0xff, 0x7f, 0xff, 0x01, 0x00});
  body.insert(body.end(), {0x00, 0x90, 0x3c, 0x40, 0x00, 0xff, 0x2f, 0x00});
  return file(body);
}

const std::vector<Row>& rows() {
  // In the row with running status after a system-exclusive event, the note takes bytes 22 to 25
  // and the exclusive event 26 to 29, which puts the fault at 30. The late note-off is one delta
  // of 268435455 pulses, 1398101 s at 192 a second.
  static const std::vector<Row> r{
      {"no_end_of_track", file({0x00, 0x90, 0x3c, 0x40}), true, "has no End-of-Track event: it ends at the end of its chunk (byte 26)", 1},
      {"f7_escape", file({0x00, 0xf7, 0x02, 0xf8, 0xfa, 0x00, 0x90, 0x3c, 0x40, 0x00, 0xff, 0x2f, 0x00}), true, "", 1},
      {"running_status_after_sysex", file({0x00, 0x90, 0x3c, 0x40, 0x00, 0xf0, 0x01, 0xf7, 0x0a, 0x3c, 0x00}), false,
       "running status does not carry past a meta or system-exclusive event) (the event at byte 30)"},
      {"running_status", file({0x00, 0x90, 0x3c, 0x40, 0x0a, 0x3c, 0x00, 0x00, 0xff, 0x2f, 0x00}), true, "", 2},
      {"tick_sum_past_2_31", longDeltas(9), false, "the event at byte 85 comes 12582912 s into the file, past the 86400 s a render may last"},
      {"note_off_16_days_later", file({0x00, 0x90, 0x3c, 0x40, 0xff, 0xff, 0xff, 0x7f, 0x80, 0x3c, 0x00, 0x00, 0xff, 0x2f, 0x00}),
       false, "the event at byte 26 comes 1398101 s into the file"},
      {"tempo_length_0", file({0x00, 0xff, 0x51, 0x00, 0x00, 0x90, 0x3c, 0x40}), false,
       "the meta event 0x51 has 0 data bytes, where the format gives it 3 (the event at byte 22)"},
      {"tempo_length_1", file({0x00, 0xff, 0x51, 0x01, 0x20, 0x00, 0x90, 0x3c, 0x40}), false,
       "the meta event 0x51 has 1 data bytes, where the format gives it 3"},
      {"end_of_track_length_1", file({0x00, 0xff, 0x2f, 0x01, 0x00}), false, "the meta event 0x2f has 1 data bytes"},
      {"five_byte_delta", file({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3c, 0x40}), false,
       "its delta time is longer than the four bytes the format allows (the event at byte 22)"},
      {"meta_past_its_track", file({0x00, 0xff, 0x01, 0x7f, 0x41}), false, "the meta event 0x01 runs past the end of its track"},
      {"sysex_past_its_track", file({0x00, 0xf0, 0x05, 0x01}), false, "a system-exclusive event runs past the end of its track"},
      {"message_cut_short", file({0x00, 0x90, 0x3c}), false, "a channel message is cut short by the end of the track"},
      {"status_as_data", file({0x00, 0x90, 0x3c, 0x90}), false, "a channel message holds the status byte 0x90 as data"},
      {"system_status", file({0x00, 0xf2, 0x00, 0x00}), false, "the status byte 0xf2 is not one a MIDI file may hold"},
      {"data_without_status", file({0x00, 0x3c, 0x40}), false, "a data byte 0x3c stands where a status byte is needed"},
      {"bytes_after_end_of_track", file({0x00, 0x90, 0x3c, 0x40, 0x00, 0xff, 0x2f, 0x00, 0x01, 0x02}), true,
       "holds 2 bytes after its End-of-Track event", 1},
      {"type_2", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0, 0}, false,
       "a MIDI file of type 2 (independent sequences, no common time); types 0 and 1 are played"},
      {"type_0_of_two_tracks", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 2, 0, 0x60}, false, "a file of type 0 holds one track, its header says 2"},
      {"tracks_missing", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0, 0}, false,
       "its header promises 3 tracks, the file holds 1: the file is truncated"},
      {"zero_division", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0}, false, "its header gives 0 pulses a quarter note"},
      {"bad_smpte_rate", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xe0, 0x28}, false, "SMPTE time of 32 frames a second"},
  };
  return r;
}

class MidiRows : public ::testing::TestWithParam<Row> {};

TEST_P(MidiRows, ReadOrRefusedWithTheirFaultAndPlace) {
  const Row& row = GetParam();
  // The model has to accept or refuse the row too, so a row cannot record a verdict that only the
  // reader holds.
  expectSameAsModel(row.bytes, row.name);
  if (row.reads) {
    const MidiFileContents read = parseMidiFile(row.bytes, "t.mid");
    EXPECT_EQ(read.messages.size(), row.messages);
    if (*row.says != '\0') {
      // Fatal, because notes[0] is read next.
      ASSERT_EQ(read.notes.size(), 1u);
      EXPECT_THAT(read.notes[0], HasSubstr(row.says));
      EXPECT_THAT(read.notes[0], ::testing::StartsWith("t.mid: track 1 "));
    } else {
      EXPECT_TRUE(read.notes.empty());
    }
  } else {
    try {
      parseMidiFile(row.bytes, "t.mid");
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "read";
    } catch (const MidiFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(row.says));
      // No track is asked for here, unlike in the notes, since a fault in the header belongs to
      // none.
      EXPECT_THAT(e.what(), ::testing::StartsWith("t.mid: "));
    }
  }
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, MidiRows, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// A name that holds terminal escapes is shown escaped in every message.
TEST(MidiReader, ANameWithControlCharactersIsShownEscaped) {
  try {
    // Three bytes are too few for a header, so the refusal is certain and only the name in its
    // message is under test.
    parseMidiFile(Bytes{1, 2, 3}, "evil\x1b]0;title\x07.mid");
    ADD_FAILURE() << "read";
  } catch (const MidiFileError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("evil\\x1b]0;title\\x07.mid: "));
  }
}

// SMPTE time: 25 frames of 40 ticks a second, a tick a millisecond.
TEST(MidiReader, SmpteTimeCountsTicksOfFrames) {
  // 0xe7 is 256 - 25 and 0x28 is 40, so a second has 25 * 40 = 1000 ticks. Each delta 83 74 is 3 *
  // 128 + 116 = 500 ticks, which puts the note-on at 0.5 s and the note-off at 1.0 s.
  const Bytes b{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xe7, 0x28, 'M', 'T', 'r', 'k', 0, 0, 0, 14,
                0x83, 0x74, 0x90, 0x3c, 0x40, 0x83, 0x74, 0x80, 0x3c, 0x00, 0x00, 0xff, 0x2f, 0x00};
  const auto read = parseMidiFile(b, "t.mid");
  ASSERT_EQ(read.messages.size(), 2u);
  EXPECT_DOUBLE_EQ(read.messages[0].seconds, 0.5);
  EXPECT_DOUBLE_EQ(read.messages[1].seconds, 1.0);
}

}  // namespace
}  // namespace plovex::render::test
