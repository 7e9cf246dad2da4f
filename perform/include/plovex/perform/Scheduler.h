#pragma once
// When each note runs, in control periods, and in which order the notes of a
// period run.

#include <plovex/patch/Patch.h>

#include <cstdint>
#include <vector>

namespace plovex::render {

struct ScheduledNote {
  int note = 0;        // index into Patch::notes
  int instrument = 0;  // index into Patch::instruments
  std::int64_t firstPeriod = 0;
  std::int64_t periods = 0;  // round(dur * sr / ksmps)
  double start = 0;
  int number = 0;  // the note's number
};

struct Schedule {
  std::vector<ScheduledNote> notes;  // by first period, then in run order
  std::int64_t frames = 0;           // frames to render
  std::int64_t periods = 0;          // control periods to run (the last may be partial)
};

// The period that holds time t (seconds).
std::int64_t periodOf(double t, double sampleRate, int ksmps);
// Periods a note of `dur` seconds sounds.
std::int64_t periodsOf(double dur, double sampleRate, int ksmps);

// Periods a note sounds after its note-off for a release of `seconds`: up to
// and including the sample where the release has reached its end.
std::int64_t releaseTailPeriods(double seconds, double sampleRate, int ksmps);

// Run order within one period: by instrument in file order, then by start
// time, then by note number.
bool runsBefore(const ScheduledNote& a, const ScheduledNote& b);

Schedule makeSchedule(const Patch& patch);

}  // namespace plovex::render
