// [[param]] controls: what the patch language refuses, and the same
// controller moving them in `plovex render --midi` as in the plug-in.

#include "../live/MidiWriter.h"
#include "PluginReference.h"

#include <plovex/patch/PatchError.h>
#include <plovex/patch/PatchLoader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace plovex::plugin::test {
namespace {

using ::testing::HasSubstr;

// A patch that is complete without any [[param]]. The tests append their tables to it, so the
// closing newline matters: the table header has to start on its own line.
const std::string kHead = "[options]\nsr = 48000\n[midi]\ninstr = \"a\"\n[instr.a]\ncode = \"\"\"\naline = line(0, 1, 1)\nout(aline)\n\"\"\"\n";

std::string param(const std::string& body) { return "[[param]]\n" + body + "\n"; }

// `text` is appended to kHead, and `says` is a part of the message that the refusal must contain.
struct Bad {
  const char* name;
  std::string text;
  const char* says;
};

class ParamRefused : public ::testing::TestWithParam<Bad> {};

TEST_P(ParamRefused, WithItsPlace) {
  // Caught by hand because the message is checked as well as the type. An exception of another
  // type leaves the test body and fails it.
  try {
    render::loadPatchText(kHead + GetParam().text, "p.toml", "p.toml");
    FAIL() << "accepted";
  } catch (const render::PatchError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().says));
    EXPECT_THAT(e.what(), HasSubstr("p.toml:"));
  }
}

// The names c0 to c16 all differ, so the limit of 16 is what refuses the text and not the check
// for a name declared twice.
std::string seventeen() {
  std::string s;
  for (int i = 0; i < 17; ++i) s += param("name = \"c" + std::to_string(i) + "\"\nmin = 0\nmax = 1");
  return s;
}

// Each text breaks one rule and is otherwise well formed, so the expected message can be tied to
// that rule. The controller case uses 120, the first number past the allowed range.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, ParamRefused,
    ::testing::Values(Bad{"no_name", param("min = 0\nmax = 1"), "'name'"},
                      Bad{"empty_range", param("name = \"x\"\nmin = 1\nmax = 1"), "expected max above min"},
                      Bad{"default_outside", param("name = \"x\"\nmin = 0\nmax = 1\ndefault = 2"), "expected a default from 0 to 1"},
                      Bad{"cc_too_high", param("name = \"x\"\nmin = 0\nmax = 1\ncc = 120"), "MIDI controller from 0 to 119"},
                      Bad{"negative_smooth", param("name = \"x\"\nmin = 0\nmax = 1\nsmooth = -1"), "smoothing time"},
                      Bad{"twice", param("name = \"x\"\nmin = 0\nmax = 1") + param("name = \"x\"\nmin = 0\nmax = 1"), "declared twice"},
                      Bad{"unknown_key", param("name = \"x\"\nmin = 0\nmax = 1\nstep = 2"), "unknown key 'step'"},
                      Bad{"seventeen", seventeen(), "at most 16 [[param]]"}),
    [](const auto& info) { return std::string(info.param.name); });

// "b" comes before "a" in the text, so sorting by name would fail the first check.
TEST(Params, AreReadInFileOrderWithTheirDefaults) {
  const auto p = render::loadPatchText(kHead + param("name = \"b\"\nmin = -1\nmax = 1\nunit = \"dB\"\ncc = 7\nsmooth = 0.5") +
                                           param("name = \"a\"\nmin = 2\nmax = 3"),
                                       "p.toml", "p.toml");
  ASSERT_EQ(p.params.size(), 2u);
  EXPECT_EQ(p.params[0].name, "b");
  // Without a default the parameter starts at its min, here -1.
  EXPECT_EQ(p.params[0].def, -1.0);
  EXPECT_EQ(p.params[0].unit, "dB");
  EXPECT_EQ(p.params[0].cc, 7);
  EXPECT_EQ(p.params[0].smooth, 0.5);
  // A cc of -1 means that no controller is assigned.
  EXPECT_EQ(p.params[1].cc, -1);
  EXPECT_EQ(p.findParam("a"), 1);
  EXPECT_EQ(p.findParam("c"), -1);
}

class ParamRender : public PluginReference {
 protected:
  // At 500000 microseconds and 480 pulses a quarter, a pulse is about 1.04 ms. The note starts at
  // pulse 10, so an extra event at pulse 0 comes about 10 ms before it. Each call overwrites the
  // same files, but the samples are returned by value and can be compared later.
  std::vector<double> playWith(const std::vector<live::test::SmfEvent>& extra) {
    std::vector<live::test::SmfEvent> ev{live::test::tempo(0, 0, 500000)};
    ev.insert(ev.end(), extra.begin(), extra.end());
    ev.push_back(live::test::noteOn(0, 10, 1, 60, 127));
    ev.push_back(live::test::noteOff(0, 200, 1, 60));
    const auto mid = dir / "n.mid";
    EXPECT_TRUE(live::test::writeSmf(mid, 0, 480, ev));
    const auto r = render(testPatch("knob-ring.toml"), dir / "o.wav", "--midi " + mid.string());
    EXPECT_EQ(r.status, 0) << r.err;
    return read(dir / "o.wav").samples;
  }
};

// "level" (no controller) stays at 0.5; "stiffness" moves by controller 74.
TEST_F(ParamRender, AControllerMovesItsParamAndNoOther) {
  // The peak check keeps the comparisons meaningful, since two silent renders would be equal
  // whatever the controllers did.
  const auto atDefault = playWith({});
  double peak = 0;
  for (double v : atDefault) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01);
  EXPECT_NE(playWith({live::test::controller(0, 0, 1, 74, 127)}), atDefault);
  // No parameter listens to controller 75, so the render must match the default sample for sample.
  EXPECT_EQ(playWith({live::test::controller(0, 0, 1, 75, 127)}), atDefault);
}

// The name is used only inside the instrument code and no [[param]] declares it, so the error has
// to come from the render command, whose error text is what gets checked.
TEST_F(ParamRender, AnUnknownNameIsASetUpError) {
  const auto patch = write("u.toml", "[options]\nsr = 48000\n[midi]\ninstr = \"a\"\n[instr.a]\ncode = \"\"\"\nk = param(\"nope\")\n"
                                     "asig = oscil(k, 100)\nout(asig)\n\"\"\"\n");
  std::vector<live::test::SmfEvent> ev{live::test::noteOn(0, 0, 1, 60, 100), live::test::noteOff(0, 96, 1, 60)};
  ASSERT_TRUE(live::test::writeSmf(dir / "n.mid", 0, 480, ev));
  const auto r = render(patch, dir / "o.wav", "--midi " + (dir / "n.mid").string());
  EXPECT_THAT(r.err, HasSubstr("no [[param]] named 'nope'"));
}

}  // namespace
}  // namespace plovex::plugin::test
