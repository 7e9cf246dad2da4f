// The tutorial's patches on the real binary: each step renders with its
// network's picture, and the tutorial names every patch in its folder and
// shows a picture of each.  (The bundled-examples suite checks their sound.)

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

#include <fstream>
#include <set>
#include <sstream>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;

const std::filesystem::path kSource = PLOVEX_SOURCE;

struct Step {
  const char* patch;       // in examples/tutorial
  const char* instrument;  // whose graph --display draws
};

const Step kSteps[] = {
    {"1-struck", "string"}, {"2-bowed", "bow"}, {"3-matrix", "skin"}, {"4-moving-scanner", "walk"}};

std::string tutorialText() {
  std::ifstream in(kSource / "docs" / "tutorial.md");
  std::ostringstream body;
  body << in.rdbuf();
  return body.str();
}

void PrintTo(const Step& s, std::ostream* os) { *os << s.patch; }

class TutorialStep : public EndToEnd, public ::testing::WithParamInterface<Step> {};

TEST_P(TutorialStep, RendersWithItsPictureAndIsShownInTheTutorial) {
  const Step& s = GetParam();
  const std::string name = s.patch;
  const auto pictures = dir / "pictures";
  const RunResult r =
      render(kSource / "examples" / "tutorial" / (name + ".toml"), dir / "out.wav", "-q --display '" + pictures.string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(pictures / (std::string(s.instrument) + "-1.png")));
  const std::string text = tutorialText();
  EXPECT_THAT(text, HasSubstr("(../examples/tutorial/" + name + ".toml)"));
  EXPECT_THAT(text, HasSubstr("(tutorial/" + name + ".png)"));
  EXPECT_TRUE(std::filesystem::is_regular_file(kSource / "docs" / "tutorial" / (name + ".png")));
}

INSTANTIATE_TEST_SUITE_P(Tutorial, TutorialStep, ::testing::ValuesIn(kSteps), [](const auto& info) {
  std::string n = std::string("step") + info.param.patch;
  for (char& c : n)
    if (c == '-') c = '_';
  return n;
});

TEST(Tutorial, EveryPatchInItsFolderIsAStep) {
  std::set<std::string> steps;
  for (const Step& s : kSteps) steps.insert(std::string(s.patch) + ".toml");
  for (const auto& entry : std::filesystem::directory_iterator(kSource / "examples" / "tutorial"))
    if (entry.path().extension() == ".toml") {
      EXPECT_EQ(steps.count(entry.path().filename().string()), 1u) << entry.path();
    }
}

}  // namespace
}  // namespace plovex::render::test
