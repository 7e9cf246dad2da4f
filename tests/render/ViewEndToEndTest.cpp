// `plovex render --view FILE.html` end to end: the page beside the audio,
// its size for a long render of a large network, the mistakes that stop the
// render before it starts, and a render that is the same with and without it.

#include "EndToEndSupport.h"

#include <fmt/format.h>
#include <gmock/gmock.h>


namespace plovex::render::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// A ring of `masses` struck at set-up and read around, for `seconds`; its
// graph is off (display 0), as in most patches.
std::string ring(int masses, double seconds) {
  std::string text = "[options]\nsr = 44100\nksmps = 32\n";
  // velocities, masses, centring, damping
  for (const auto& [number, value] : {std::pair{1, 0.0}, {2, 1.0}, {5, 0.01}, {6, -0.01}})
    text += fmt::format("[table.{}]\ngen = \"fill\"\nsize = {}\nvalue = {}\n", number, masses, value);
  text += fmt::format("[table.3]\ngen = \"sine\"\nsize = 16\npartials = [1.0]\n"
                      "[table.4]\ngen = \"ring\"\nmasses = {0}\nvalue = 0.1\n"
                      "[table.7]\ngen = \"range\"\nsize = {0}\nstart = 0\nstep = 1\n",
                      masses);
  text += R"toml([instr.ring]
code = """
scanu(-3, 0.01, 1, 2, 4, 5, 6, 1, 1, 1, 1, 0.3, 0.7, 0, 0, 0, 0, 1)
a1 = scans(0.5, 110, 7, 1)
out(a1)
"""
[[note]]
instr = "ring"
start = 0
)toml";
  return text + fmt::format("dur = {}\n", seconds);
}

TEST_F(EndToEnd, AMinuteOfA1024MassNetworkMakesAPageUnderEightMegabytes) {
  const auto patch = write("big.toml", ring(1024, 60));
  const RunResult r = render(patch, dir / "big.wav", "--view '" + (dir / "big.html").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("view " + (dir / "big.html").string()));
  const std::string page = readText(dir / "big.html");
  EXPECT_LT(page.size(), 8u << 20);
  EXPECT_GT(page.size(), 1u << 20);  // it holds the positions: a minute of them
  EXPECT_THAT(page, HasSubstr("\"masses\":1024"));
  EXPECT_THAT(page, HasSubstr("at 30 frames a second"));
  EXPECT_THAT(page, HasSubstr("quantised to 16 bits of each network's own peak"));
  EXPECT_THAT(page, EndsWith("</html>\n"));
}

TEST_F(EndToEnd, ThePageNamesTheAudioRelativelyAndLeavesNothingElseBehind) {
  const auto patch = write("ring.toml", ring(16, 0.5));
  std::filesystem::create_directories(dir / "sound");
  const RunResult r = render(patch, dir / "sound" / "a b.wav", "--view '" + (dir / "page.html").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = readText(dir / "page.html");
  EXPECT_THAT(page, HasSubstr("<audio id=\"audio\" preload=\"auto\" src=\"sound/a%20b.wav\">"));
  EXPECT_THAT(page, HasSubstr("\"layout\":\"ring\""));
  EXPECT_THAT(page, HasSubstr("\"trajectory\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]"));
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(".plovex-view"))) << "a temporary file was left";
}

TEST_F(EndToEnd, TheViewChangesNotASample) {
  const auto patch = write("ring.toml", ring(32, 0.5));
  ASSERT_EQ(render(patch, dir / "plain.wav", "--sample-format double").status, 0);
  const RunResult r = render(patch, dir / "viewed.wav", "--sample-format double --view '" + (dir / "v.html").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const Audio a = read(dir / "plain.wav"), b = read(dir / "viewed.wav");
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.samples, b.samples);
}

TEST_F(EndToEnd, AViewPageThatCannotBeWrittenStopsTheRenderBeforeItStarts) {
  const auto patch = write("ring.toml", ring(16, 0.5));
  std::filesystem::create_directories(dir / "folder");
  struct Case {
    std::filesystem::path page;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir / "out.wav", "it is the audio file"},
      {dir / "folder", "it is a folder"},
      {dir / "missing" / "p.html", "the folder '" + (dir / "missing").string() + "' does not exist"},
  };
  for (const auto& c : cases) {
    const RunResult r = render(patch, dir / "out.wav", "--view '" + c.page.string() + "'");
    EXPECT_EQ(r.status, 2) << c.page;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.page;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << c.page;
  }
}

}  // namespace
}  // namespace plovex::render::test
