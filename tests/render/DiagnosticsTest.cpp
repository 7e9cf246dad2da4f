// What the plovex command tells a user about a patch that will not sound as
// written: warnings at load that name the place and the table, file or id,
// and --strict, which makes every warning a failure.

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Tables 1 to 4 and 7 for a ring of four masses (an xscanu built from table 3
// joins all four, so its springs are kept soft enough to be stable); `code` from line 18 of the
// file, in an instrument played for 0.2 s.
std::string ring(const std::string& code, const std::string& dur = "0.2") {
  return "[options]\nsr = 1000\nksmps = 10\n"
         "[table.1]\nvalues = [0, 0, 0, 0]\n[table.2]\nvalues = [1, 1, 1, 1]\n"
         "[table.3]\ngen = \"ring\"\nmasses = 4\nvalue = 0.1\n[table.4]\nvalues = [0, 1, 0, -1]\n"
         "[table.7]\nvalues = [0, 1, 2, 3]\n"
         "[instr.ring]\ncode = '''\n" + code + "\n'''\n[[note]]\ninstr = \"ring\"\nstart = 0\ndur = " + dur + "\n";
}

const std::string kNet = "scanu(4, 0.01, 1, 2, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1)";

struct LoadWarningCase {
  std::string code;
  std::string warning;  // after "p.toml:"
  int status;           // without --strict: the render runs
};

TEST_F(EndToEnd, LiteralsThatNameNothingAreWarnedAboutAtTheirStatement) {
  const std::vector<LoadWarningCase> cases = {
      {"scanu(4, 0.01, 1, 2, 44, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1)",
       "18:1: warning: table 44 does not exist (i_f of scanu)", 3},
      {"scanu(-9, 0.01, 1, 2, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1)",
       "18:1: warning: table 9 does not exist (i_init of scanu)", 3},
      {"scanu(4, 0.01, 1, 2, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, -12)",
       "18:1: warning: table 12 does not exist (the output table of scanu with id -12)", 3},
      {"xscanu(4, 0.01, 1, 2, \"none.matrix\", 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1)",
       "18:1: warning: file 'none.matrix' does not exist (i_f of xscanu)", 3},
      {kNet + "\na1 = scans(0.5, 100, 17, 1)\nout(a1)", "19:6: warning: table 17 does not exist (i_trj of scans)", 3},
      {"xscanu(4, 0.01, 1, 2, 3, 2, 1, 1, 0.1, 1, 1, 0, 0, 0, 0, 0, 0, 1)\nk1, k2 = xscanmap(2, 1, 1)",
       "19:10: warning: xscanmap reads network 2, which no xscanu in the patch registers", 3},
      {kNet + "\na1 = scans(0.5, 100, 7, 5)\nout(a1)",
       "19:6: warning: scans reads network 5, which no scanu in the patch registers", 1},
  };
  for (const auto& c : cases) {
    const auto patch = write("p.toml", ring(c.code));
    const auto out = dir / "out.wav";
    const RunResult plain = render(patch, out);
    EXPECT_EQ(plain.status, c.status) << c.code << "\n" << plain.err;
    EXPECT_THAT(plain.err, HasSubstr(patch.string() + ":" + c.warning + "\n")) << c.code;
    EXPECT_TRUE(std::filesystem::exists(out)) << "the render runs: " << c.code;
    std::filesystem::remove(out);

    const RunResult strict = render(patch, out, "--strict -q");
    EXPECT_EQ(strict.status, 2) << c.code << "\n" << strict.err;
    EXPECT_THAT(strict.err, HasSubstr(patch.string() + ":" + c.warning + "\n")) << "printed even with -q: " << c.code;
    EXPECT_THAT(strict.err, HasSubstr("--strict: 1 warning at load; nothing rendered")) << c.code;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.code;
  }
}

TEST_F(EndToEnd, ACleanPatchHasNoWarnings) {
  const auto patch = write("p.toml", ring(kNet + "\na1 = scans(0.5, 100, 7, 1)\nout(a1)"));
  const RunResult r = render(patch, dir / "out.wav", "--strict");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("warning")));
}

// A network whose id is not a literal may register any id, so its readers
// are not warned about.
TEST_F(EndToEnd, AReaderOfANetworkWithAComputedIdIsNotWarnedAbout) {
  const auto patch = write("p.toml", ring("i1 = 2 + p3 * 0\n"
                                          "xscanu(4, 0.01, 1, 2, 3, 2, 1, 1, 0.1, 1, 1, 0, 0, 0, 0, 0, 0, i1)\n"
                                          "k1, k2 = xscanmap(2, 1, 1)"));
  const RunResult r = render(patch, dir / "out.wav", "--strict");
  EXPECT_EQ(r.status, 0) << r.err;
}

// Samples over full scale are a warning at run time: exit 0, or 3 with
// --strict.
TEST_F(EndToEnd, StrictMakesARunTimeWarningExitThree) {
  const auto patch = write("p.toml",
                           "[options]\nsr = 1000\nksmps = 10\n[instr.loud]\ncode = '''\na1 = oscil(2, 125)\nout(a1)\n'''\n"
                           "[[note]]\ninstr = \"loud\"\nstart = 0\ndur = 0.08\n");
  for (const char* format : {"float", "pcm16"}) {
    const std::string f = std::string("--sample-format ") + format;
    EXPECT_EQ(render(patch, dir / "a.wav", f).status, 0) << format;
    EXPECT_EQ(render(patch, dir / "b.wav", f + " --strict").status, 3) << format;
  }
}

// A set-up error names the statement's place, the instrument and note, the
// module's own text verbatim, and then the table number or file that the
// text concerns.
TEST_F(EndToEnd, ASetUpErrorPointsAtTheStatementAndNamesTheMissingTable) {
  struct Case {
    std::string code;
    std::string error;  // after "p.toml:"
    std::string note;   // after "p.toml:"
  };
  const std::vector<Case> cases = {
      {"scanu(4, 0.01, 1, 2, 44, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1)",
       "18:1: init error in instr ring, note 1 at 0 s: scanu: Could not find ifnstiff table\n",
       "18:1: note: table 44 does not exist (i_f of scanu)\n"},
      {"i1 = 1\nxscanu(4, 0.01, 1, 2, \"gone.matrix\", 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1)",
       "19:1: init error in instr ring, note 1 at 0 s: SCANU cannot load gone.matrix\n",
       "19:1: note: file 'gone.matrix' does not exist (i_f of xscanu)\n"},
      {kNet + "\na1 = scans(0.5, 100, 7, 5)\nout(a1)",
       "19:6: fatal error in instr ring, note 1 at 0 s: Eek ... scan synthesis id was not found\n",
       "19:6: note: scans reads network 5, which no scanu in the patch registers\n"},
  };
  for (const auto& c : cases) {
    const auto patch = write("p.toml", ring(c.code));
    const RunResult r = render(patch, dir / "out.wav", "-q");
    EXPECT_THAT(r.err, HasSubstr(patch.string() + ":" + c.error + patch.string() + ":" + c.note)) << c.code;
  }
}

// A table given as an extended network's matrix says every pair it joins:
// 64 lines for eight masses, folded after 20 unless -v.
TEST_F(EndToEnd, AFloodOfReportLinesIsFoldedAndVerboseShowsEveryLine) {
  const auto patch = write("p.toml", "[options]\nsr = 1000\nksmps = 10\n[table.1]\ngen = \"fill\"\nsize = 8\nvalue = 0\n"
                                     "[table.2]\ngen = \"fill\"\nsize = 8\nvalue = 1\n"
                                     "[table.3]\ngen = \"fill\"\nsize = 64\nvalue = 1\n"
                                     "[instr.net]\ncode = 'xscanu(1, 0.01, 1, 2, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1)'\n"
                                     "[[note]]\ninstr = \"net\"\nstart = 0\ndur = 0.1\n");
  const auto countOf = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const RunResult folded = render(patch, dir / "a.wav");
  ASSERT_EQ(folded.status, 0) << folded.err;
  EXPECT_EQ(countOf(folded.err, " -> wd"), 20u) << folded.err;
  EXPECT_THAT(folded.err, HasSubstr(":17:9: instr net, note 1 at 0 s: 3: 0 0 -> wd0/bt0\n"));
  EXPECT_THAT(folded.err, HasSubstr("3: 2 3 -> wd0/bt19\n\u2026 44 more lines like this (-v shows all)\nrendered"));
  const RunResult all = render(patch, dir / "b.wav", "-v");
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(countOf(all.err, " -> wd"), 64u);
  EXPECT_THAT(all.err, HasSubstr("3: 7 7 -> wd1/bt31\n"));
  EXPECT_THAT(all.err, Not(HasSubstr("more lines like this")));
}

// A network whose damping feeds energy in (positive d) grows without bound:
// beyond full scale from its first update, beyond the float range at 0.451 s.
// A float file then holds infinities: a failed render, said even with -q.
// A double file holds the huge values: over full scale, a warning.
TEST_F(EndToEnd, ARenderThatBlowsUpSaysWhenEvenWhenQuiet) {
  const auto patch = write("p.toml", "[table.6]\nvalues = [0.5, 0.5, 0.5, 0.5]\n" +
                                         ring("scanu(4, 0.001, 1, 2, 3, 2, 6, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1)\n"
                                              "a1 = scans(0.5, 100, 7, 1)\nout(a1)",
                                              "1"));
  struct Case {
    std::string args;
    int status;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"-q", 3, "518 samples not finite, the first at 0.451 s; 446 samples over full scale, the first at 0.001 s: the render blew up"},
      {"-q --sample-format double", 0, "964 samples over full scale, the first at 0.001 s (peak +"},
      // The stability check finds the positive damping at load: under
      // --strict that ends the render before its first sample.
      {"-q --sample-format double --strict", 2, "p.toml:20:1: warning: scanu network of 4 masses is unstable: positive damping: the damping times k_d is positive at mass 0"},
      {"-q --sample-format pcm24", 0, "964 samples over full scale (clipped), the first at 0.001 s"},
  };
  for (const auto& c : cases) {
    const RunResult r = render(patch, dir / "out.wav", c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    if (c.status != 2) {
      EXPECT_THAT(r.err, HasSubstr("plovex render: warning: ")) << c.args;
    }
    EXPECT_THAT(r.err, HasSubstr(c.warning)) << c.args << "\n" << r.err;
  }
  const RunResult loud = render(patch, dir / "out.wav");
  EXPECT_THAT(loud.err, HasSubstr("(1000 Hz, 1 channel, float): peak not finite, 446 over full scale, 518 samples not finite"));
}

// A value beyond the float range is finite as computed and infinite in a
// float file; the count is of what the file holds.  oscil's table gives 0
// once a cycle of eight samples and a tiny value at the half cycle.
TEST_F(EndToEnd, SamplesAreCountedAsTheFilesFormatHoldsThem) {
  const auto patch = write("p.toml",
                           "[options]\nsr = 1000\nksmps = 10\n[instr.huge]\ncode = '''\na1 = oscil(1e300, 125)\nout(a1)\n'''\n"
                           "[[note]]\ninstr = \"huge\"\nstart = 0.5\ndur = 0.08\n");
  const RunResult inFloat = render(patch, dir / "a.wav");
  EXPECT_EQ(inFloat.status, 3) << inFloat.err;
  EXPECT_THAT(inFloat.err, HasSubstr("70 samples not finite, the first at 0.501 s"));
  const Audio a = read(dir / "a.wav");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(std::count_if(a.samples.begin(), a.samples.end(), [](double x) { return std::isinf(x); }), 70);
  const RunResult inDouble = render(patch, dir / "b.wav", "--sample-format double");
  EXPECT_EQ(inDouble.status, 0) << inDouble.err;
  EXPECT_THAT(inDouble.err, HasSubstr("70 samples over full scale, the first at 0.501 s (peak +6000.0 dBFS)"));
  EXPECT_THAT(inDouble.err, HasSubstr("peak +6000.0 dBFS, 70 over full scale, 0 errors"));
}

// The same patch gives the same bytes, in every kind of file: no chunk holds
// the time of writing (the renders lie more than a second apart, the
// resolution of such a stamp).
TEST_F(EndToEnd, TwoRendersOfOnePatchAreByteIdentical) {
  const auto patch = write("p.toml", ring(kNet + "\na1 = scans(0.5, 100, 7, 1)\nout(a1)"));
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"wav", "float"}, {"wav", "double"}, {"wav", "pcm16"}, {"aiff", "float"}, {"aiff", "pcm24"}, {"flac", "pcm16"}};
  const auto bytes = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto name = [this](const std::pair<std::string, std::string>& k, const char* run) {
    return dir / (k.second + "-" + run + "." + k.first);
  };
  for (const char* run : {"a", "b"}) {
    for (const auto& k : kinds) ASSERT_EQ(render(patch, name(k, run), "--sample-format " + k.second).status, 0);
    if (run[0] == 'a') std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  for (const auto& k : kinds) {
    const std::string a = bytes(name(k, "a"));
    ASSERT_GT(a.size(), 300u) << k.first << " " << k.second;
    EXPECT_TRUE(a == bytes(name(k, "b"))) << k.first << " " << k.second;
    EXPECT_EQ(a.find("PEAK"), std::string::npos) << k.first << " " << k.second;
  }
}

// An audio file or a picture folder that cannot be written is found before
// the first sample: exit 2, and neither the audio file nor a picture made.
TEST_F(EndToEnd, AnOutputOrPictureFolderThatCannotBeWrittenEndsTheRenderBeforeItStarts) {
  const auto patch = write("p.toml", ring(kNet + "\na1 = scans(0.5, 100, 7, 1)\nout(a1)"));
  const auto file = write("plain.txt", "a file");
  std::filesystem::create_directories(dir / "folder.wav");
  struct Case {
    std::filesystem::path out;
    std::string display;
    std::string says;
  };
  const std::vector<Case> cases = {
      {dir / "missing" / "out.wav", "", "cannot write '" + (dir / "missing" / "out.wav").string() + "': the folder '" +
                                            (dir / "missing").string() + "' does not exist"},
      {dir / "folder.wav", "", "cannot write '" + (dir / "folder.wav").string() + "': it is a folder"},
      {file / "out.wav", "", "cannot write '" + (file / "out.wav").string() + "': '" + file.string() + "' is not a folder"},
      {dir / "out.wav", file.string(), "cannot write pictures: '" + file.string() + "' is not a folder"},
      {dir / "out.wav", (file / "pics").string(), "cannot make the folder '" + (file / "pics").string() + "' for pictures"},
      // The audio file is checked first, so no picture folder is made for a render that cannot be kept.
      {dir / "missing" / "out.wav", (dir / "pics").string(), "cannot write '" + (dir / "missing" / "out.wav").string() +
                                                                   "': the folder '" + (dir / "missing").string() + "' does not exist"},
  };
  for (const auto& c : cases) {
    const std::string extra = c.display.empty() ? "" : "--display '" + c.display + "'";
    const RunResult r = render(patch, c.out, extra);
    EXPECT_EQ(r.status, 2) << c.says << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr("plovex render: " + c.says)) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("rendered"))) << c.says;
    EXPECT_FALSE(std::filesystem::is_regular_file(c.out)) << c.says;
    EXPECT_FALSE(std::filesystem::exists(dir / "pics")) << c.says;
  }
}

}  // namespace
}  // namespace plovex::render::test
