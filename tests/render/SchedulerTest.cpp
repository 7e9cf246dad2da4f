// When notes run and in which order.

#include <plovex/patch/PatchLoader.h>
#include <plovex/perform/Scheduler.h>

#include <gmock/gmock.h>

namespace plovex::render {
namespace {

TEST(Scheduler, StartsANoteOnThePeriodThatHoldsItsStart) {
  struct Case {
    double t;
    double sr;
    int ksmps;
    std::int64_t period;
  };
  for (const Case& c : {Case{0.0, 44100, 32, 0}, Case{1.0, 44100, 32, 1378}, Case{0.5, 48000, 32, 750},
                        Case{0.29, 100, 1, 29}, Case{0.009, 1000, 10, 0}, Case{0.01, 1000, 10, 1}, Case{0.3, 10, 1, 3}})
    EXPECT_EQ(periodOf(c.t, c.sr, c.ksmps), c.period) << c.t << " s at " << c.sr << "/" << c.ksmps;
}

TEST(Scheduler, SoundsANoteForRoundedPeriods) {
  EXPECT_EQ(periodsOf(1.0, 1000, 10), 100);
  EXPECT_EQ(periodsOf(0.014, 1000, 10), 1);
  EXPECT_EQ(periodsOf(0.015, 1000, 10), 2);
  EXPECT_EQ(periodsOf(0.004, 1000, 10), 0);
}

const char* kPatch = R"toml(
[options]
sr = 1000
ksmps = 10
[instr.second]
code = "out(0)"
[instr.first]
code = "out(0)"
[[note]]
instr = "first"
start = 0.5
dur = 0.1
[[note]]
instr = "second"
start = 0.2
dur = 0.3
[[note]]
instr = "second"
start = 0.1
dur = 0.5
[[note]]
instr = "first"
start = 0.5
dur = 0.2
)toml";

TEST(Scheduler, OrdersNotesByPeriodThenInstrumentThenStartThenNumber) {
  const Schedule s = makeSchedule(loadPatchText(kPatch, "p.toml", "p.toml"));
  std::vector<int> numbers;
  for (const auto& n : s.notes) numbers.push_back(n.number);
  EXPECT_THAT(numbers, ::testing::ElementsAre(3, 2, 1, 4));
  EXPECT_EQ(s.notes[0].firstPeriod, 10);
  EXPECT_EQ(s.notes[0].periods, 50);
  EXPECT_EQ(s.notes[2].instrument, 1);  // "first" stands second in the file
  EXPECT_EQ(s.frames, 700);             // the last note ends at 0.7 s
  EXPECT_EQ(s.periods, 70);
}

TEST(Scheduler, RunOrderWithinAPeriodIsFileOrderOfInstruments) {
  ScheduledNote a{0, 1, 0, 1, 0.0, 1}, b{1, 0, 5, 1, 0.5, 2}, c{2, 0, 5, 1, 0.5, 3};
  EXPECT_TRUE(runsBefore(b, a));   // instrument 0 before instrument 1, whatever the start
  EXPECT_TRUE(runsBefore(b, c));   // same start: by note number
  EXPECT_FALSE(runsBefore(c, b));
}

TEST(Scheduler, ADurationOptionSetsTheFramesExactly) {
  std::string patch = kPatch;
  patch.replace(patch.find("ksmps = 10"), 10, "ksmps = 10\nduration = 0.123");
  const Schedule s = makeSchedule(loadPatchText(patch, "p.toml", "p.toml"));
  EXPECT_EQ(s.frames, 123);
  EXPECT_EQ(s.periods, 13);  // the last period is written in part
}

}  // namespace
}  // namespace plovex::render
