// Patch files: options, tables, instruments, notes, and the places of
// mistakes in them (also inside an instrument's code).

#include <plovex/patch/Parser.h>
#include <plovex/patch/PatchLoader.h>

#include "RenderTestSupport.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace plovex::render {
namespace {

using test::catchPatchError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Patch load(const std::string& text) { return loadPatchText(text, "p.toml", "p.toml"); }

using test::kMinimal;

TEST(PatchLoader, ReadsOptionsTablesInstrumentsAndNotesInFileOrder) {
  const Patch p = load(R"toml(
[options]
sr = 48000
ksmps = 16
channels = 2
duration = 3.5

[table.7]
values = [1, 2.5, -3]

[table.2]
gen = "fill"
size = 4
value = 0.25

[instr.zeta]
code = "out(0)"

[instr.alpha]
code = "out(1)"

[[note]]
instr = "alpha"
start = 0.5
dur = 2
p = [0.5, 220]

[[note]]
instr = "zeta"
start = 0
dur = 1
)toml");
  EXPECT_EQ(p.options.sampleRate, 48000.0);
  EXPECT_EQ(p.options.ksmps, 16);
  EXPECT_EQ(p.options.channels, 2);
  EXPECT_EQ(p.options.duration, 3.5);
  ASSERT_EQ(p.tables.size(), 2u);
  EXPECT_EQ(p.tables[0].number, 7);
  EXPECT_THAT(p.tables[0].values, ElementsAre(1.0, 2.5, -3.0));
  EXPECT_THAT(p.tables[1].values, ElementsAre(0.25, 0.25, 0.25, 0.25));
  ASSERT_EQ(p.instruments.size(), 2u);
  EXPECT_EQ(p.instruments[0].name, "zeta");
  EXPECT_EQ(p.instruments[0].number, 1);
  EXPECT_EQ(p.instruments[1].name, "alpha");
  EXPECT_EQ(p.instruments[1].number, 2);
  ASSERT_EQ(p.notes.size(), 2u);
  EXPECT_EQ(p.notes[0].number, 1);
  EXPECT_EQ(p.notes[0].instrument, "alpha");
  EXPECT_EQ(p.notes[0].start, 0.5);
  EXPECT_EQ(p.notes[0].duration, 2.0);
  EXPECT_THAT(p.notes[0].fields, ElementsAre(0.5, 220.0));
  EXPECT_EQ(p.notes[1].number, 2);
}

TEST(PatchLoader, DefaultsWhenThereAreNoOptions) {
  const Patch p = load(kMinimal);
  EXPECT_EQ(p.options.sampleRate, 44100.0);
  EXPECT_EQ(p.options.ksmps, 32);
  EXPECT_EQ(p.options.channels, 1);
  EXPECT_FALSE(p.options.duration.has_value());
}

// A mistake inside the code is shown where it is written in the patch file,
// for each form of TOML string.
struct CodeCase {
  const char* patch;
  SourcePos pos;
};

class CodePlaces : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodePlaces, MapToTheFile) {
  const Patch p = load(GetParam().patch);
  const auto e = catchPatchError([&] { parseInstrument(p.instruments[0], p.displayName); });
  ASSERT_TRUE(e.thrown);
  EXPECT_EQ(e.pos, GetParam().pos) << e.what;
  EXPECT_THAT(e.what, HasSubstr("'$'"));
}

INSTANTIATE_TEST_SUITE_P(
    StringForms, CodePlaces,
    ::testing::Values(
        CodeCase{"[instr.a]\ncode = \"\"\"\nout(1)\n  out($)\n\"\"\"\n[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\n", {4, 7}},
        CodeCase{"[instr.a]\ncode = '''\nout(1)\n  out($)\n'''\n[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\n", {4, 7}},
        CodeCase{"[instr.a]\ncode = \"out(\\\"x\\\", $)\"\n[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\n", {2, 20}},
        CodeCase{"[instr.a]\ncode = 'out(2, $)'\n[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\n", {2, 16}},
        CodeCase{"[instr.a]\n  code = \"\"\"out(1, $)\n\"\"\"\n[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\n", {2, 20}},
        CodeCase{"[instr.a]\r\ncode = \"\"\"\r\nout(1)\r\n  out($)\r\n\"\"\"\r\n[[note]]\r\ninstr = \"a\"\r\nstart = 0\r\ndur = 1\r\n", {4, 7}},
        CodeCase{"[instr.a]\ncode = \"\"\"\nout(\\\n    1, $)\n\"\"\"\n[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\n", {4, 8}}));

class PatchErrors : public ::testing::TestWithParam<test::PlaceCase> {};

TEST_P(PatchErrors, NameThePlaceAndWhatWasExpected) {
  test::expectMistake([] { load(std::string(GetParam().input) + kMinimal); }, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatchErrors,
    ::testing::Values(
        test::PlaceCase{"[options]\nsr = 0\n", {2, 6}, "expected a sample rate"},
        test::PlaceCase{"[options]\nksmps = 2.5\n", {2, 9}, "expected a whole number for ksmps"},
        test::PlaceCase{"[options]\nchannels = 3\n", {2, 12}, "expected 1 or 2 channels"},
        test::PlaceCase{"[options]\nduration = -1\n", {2, 12}, "expected a duration above 0"},
        test::PlaceCase{"[options]\nrate = 4\n", {2, 1}, "unknown key 'rate' in [options]"},
        test::PlaceCase{"[table.0]\nvalues = [1]\n", {1, 8}, "expected a table number (a positive integer), found '0'"},
        test::PlaceCase{"[table.x]\nvalues = [1]\n", {1, 8}, "found 'x'"},
        test::PlaceCase{"[table.1]\nvalues = [1]\n[table.01]\nvalues = [2]\n", {3, 8}, "table 1 is defined twice: it is already defined at line 1"},
        test::PlaceCase{"[table.1]\nvalues = [1, \"a\"]\n", {2, 14}, "expected a number for values"},
        test::PlaceCase{"[table.1]\nvalues = []\n", {2, 10}, "expected at least one value"},
        test::PlaceCase{"[table.1]\ngen = \"fill\"\nsize = -4\nvalue = 1\n", {3, 8}, "a table needs at least 1 value"},
        test::PlaceCase{"[table.1]\ngen = \"fill\"\nsize = 100000000\nvalue = 1\n", {3, 8}, "a table holds at most"},
        test::PlaceCase{"[table.1]\ngen = \"fill\"\nvalue = 1\n", {1, 8}, "table 1 needs 'size'"},
        test::PlaceCase{"[table.1]\ngen = \"fill\"\nsize = 4\nvalue = 1\nstep = 2\n", {5, 1}, "unknown key 'step' in table 1"},
        test::PlaceCase{"[table.1]\ngen = \"wave\"\nsize = 4\n", {2, 7}, "unknown generator 'wave'"},
        test::PlaceCase{"[table.1]\ngen = \"segments\"\nsize = 4\npoints = [0, 2]\n", {4, 10}, "an odd count"},
        test::PlaceCase{"[table.1]\ngen = \"segments\"\nsize = 4\npoints = [0, 1.5, 1]\n", {4, 10}, "whole numbers"},
        test::PlaceCase{"[table.1]\ngen = \"random\"\nsize = 4\nmin = 1\nmax = 0\n", {5, 7}, "expected max >= min"},
        test::PlaceCase{"[table.1]\ngen = \"ring\"\nmasses = 0\nvalue = 1\n", {3, 10}, "at least 1 mass"},
        test::PlaceCase{"[table.1]\ngen = \"file\"\npath = \"no-such-file.txt\"\n", {3, 8}, "cannot read the table file 'no-such-file.txt'"},
        test::PlaceCase{"[instr.b]\ncode = 3\n", {2, 8}, "expected a text (in quotes) for code"},
        test::PlaceCase{"[instr.\"b c\"]\ncode = \"out(0)\"\n", {1, 8}, "expected an instrument name"},
        test::PlaceCase{"[instr.b]\ncode = \"out(0)\"\n", {1, 8}, "instrument 'b' is played by no note"},
        test::PlaceCase{"[[note]]\ninstr = \"nobody\"\nstart = 0\ndur = 1\n", {2, 9}, "note 1 plays instrument 'nobody', which the patch does not define"},
        test::PlaceCase{"[[note]]\ninstr = \"a\"\nstart = 0\ndur = 0\n", {4, 7}, "expected a duration above 0"},
        test::PlaceCase{"[[note]]\ninstr = \"a\"\ndur = 1\n", {1, 1}, "note 1 needs 'start'"},
        test::PlaceCase{"[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\nvelocity = 3\n", {5, 1}, "unknown key 'velocity' in note 1"},
        test::PlaceCase{"[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\np = [1, true]\n", {5, 9}, "expected a number for p"},
        test::PlaceCase{"tempo = 120\n", {1, 1}, "unknown key 'tempo' in the patch"},
        test::PlaceCase{"[options\nsr = 1\n", {1, 9}, ""}));

TEST(PatchLoader, ReadsTableFilesRelativeToThePatchAndPlacesTheirMistakes) {
  const auto dir = std::filesystem::temp_directory_path() / ("plovex-loader-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "good.txt") << "1 2.5\n  -3e-1\t4\n";
  std::ofstream(dir / "bad.txt") << "1 2\n3 four 5\n";
  const auto patchFor = [&](const char* file) {
    return std::string("[table.1]\ngen = \"file\"\npath = \"") + file + "\"\n" + kMinimal;
  };
  const Patch p = loadPatchText(patchFor("good.txt"), "p.toml", dir / "p.toml");
  EXPECT_THAT(p.tables[0].values, ElementsAre(1.0, 2.5, -0.3, 4.0));
  const auto e = catchPatchError([&] { loadPatchText(patchFor("bad.txt"), "p.toml", dir / "p.toml"); });
  ASSERT_TRUE(e.thrown);
  EXPECT_EQ(e.file, (dir / "bad.txt").string());
  EXPECT_EQ(e.pos, (SourcePos{2, 3}));
  EXPECT_EQ(e.what, "expected a number, found 'four'");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plovex::render
