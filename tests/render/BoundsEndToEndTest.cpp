// The plovex command at its bounds: files that are not regular files,
// output files too long for their kind, and memory running out.

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;

std::string oneNote(const std::string& code, const std::string& head = "") {
  return head + "\n[instr.a]\ncode = \"\"\"\n" + code + "\n\"\"\"\n[[note]]\ninstr = \"a\"\nstart = 0\ndur = 0.05\n";
}

// A FIFO or a device named by a patch is refused at once, never read.
TEST_F(EndToEnd, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string patch;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"soundin of a FIFO", oneNote("a1 = soundin(\"fifo\")\nout(a1)"), 1,
       "soundin: cannot read the sound file 'fifo': not a regular file but a FIFO"},
      {"soundin of /dev/zero", oneNote("a1 = soundin(\"/dev/zero\")\nout(a1)"), 1,
       "soundin: cannot read the sound file '/dev/zero': not a regular file but a character device"},
      {"a matrix file that is a FIFO",
       oneNote("xscanu(1, 0.01, 1, 1, \"fifo\", 1, 1, 1, 1, 1, 1, 0.3, 0.7, 0, 0, 0, 0, 1)", "[table.1]\nvalues = [1, 1, 1, 1]\n"),
       3, "cannot read 'fifo': not a regular file but a FIFO"},
      {"a table file that is a FIFO", oneNote("out(0)", "[table.1]\ngen = \"file\"\npath = \"fifo\"\n"), 2,
       "cannot read the table file 'fifo': not a regular file but a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto patch = write("p.toml", c.patch);
    const RunResult r = run("render '" + patch.string() + "' -o '" + (dir / "out.wav").string() + "' --module '" PLOVEX_MODULE_PATH "'",
                            "timeout 20 ");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
  }
  const RunResult asPatch = run("render '" + (dir / "fifo").string() + "' -o '" + (dir / "out.wav").string() + "'", "timeout 20 ");
  EXPECT_EQ(asPatch.status, 2);
  EXPECT_THAT(asPatch.err, HasSubstr("cannot read the patch file: not a regular file but a FIFO"));
}

// A day at 1 MHz does not fit an AIFF or FLAC file: refused before a sample
// is rendered, naming the kind that holds it.
TEST_F(EndToEnd, ARenderTooLongForItsKindOfFileIsRefusedBeforeItStarts) {
  const auto patch = write("long.toml", oneNote("out(0)", "[options]\nsr = 1000000\nduration = 86400\n"));
  for (const std::string ext : {"aiff", "flac"}) {
    SCOPED_TRACE(ext);
    const auto out = dir / ("long." + ext);
    const RunResult r = render(patch, out);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("86400000000 frames of 1"));
    EXPECT_THAT(r.err, HasSubstr("write a .wav file (RF64 past 4 GiB)"));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Memory that runs out is reported with what was being built: exit 1,
// never an abort.  (Sanitizer builds reserve address space of their own.)
TEST_F(EndToEnd, MemoryRunningOutIsReportedNotAnAbort) {
#ifdef PLOVEX_SANITIZED
  GTEST_SKIP() << "an address-space limit does not work with the sanitizers";
#endif
  std::string tables;
  for (int n = 1; n <= 4; ++n) tables += "[table." + std::to_string(n) + "]\ngen = \"fill\"\nsize = 16777216\nvalue = 1\n";
  const auto patch = write("big.toml", oneNote("out(0)", tables));
  const RunResult r = run("render '" + patch.string() + "' -o '" + (dir / "out.wav").string() + "' --module '" PLOVEX_MODULE_PATH "'",
                          "ulimit -v 400000; ");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("plovex render: out of memory while reading the patch"));
}

}  // namespace
}  // namespace plovex::render::test
