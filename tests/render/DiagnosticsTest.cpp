// What the plovex command tells a user about a patch that will not sound as
// written: warnings at load that name the place and the table, file or id,
// and --strict, which makes every warning a failure.

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Tables 1 to 4 and 7 for a ring of four masses; `code` from line 18 of the
// file, in an instrument played for 0.2 s.
std::string ring(const std::string& code) {
  return "[options]\nsr = 1000\nksmps = 10\n"
         "[table.1]\nvalues = [0, 0, 0, 0]\n[table.2]\nvalues = [1, 1, 1, 1]\n"
         "[table.3]\ngen = \"ring\"\nmasses = 4\nvalue = 0.1\n[table.4]\nvalues = [0, 1, 0, -1]\n"
         "[table.7]\nvalues = [0, 1, 2, 3]\n"
         "[instr.ring]\ncode = '''\n" + code + "\n'''\n[[note]]\ninstr = \"ring\"\nstart = 0\ndur = 0.2\n";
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
      {"xscanu(4, 0.01, 1, 2, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1)\nk1, k2 = xscanmap(2, 1, 1)",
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
                                          "xscanu(4, 0.01, 1, 2, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, i1)\n"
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

}  // namespace
}  // namespace plovex::render::test
