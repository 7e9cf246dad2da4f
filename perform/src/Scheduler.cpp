/*
 * Converts times in seconds to control periods of ksmps samples and lays a patch's notes out in
 * the order they start.
 */
#include <plovex/perform/Scheduler.h>

#include <algorithm>
#include <cmath>

namespace plovex::render {

// At 48000 Hz and 32 samples a period, 0.1 s gives period 150.
std::int64_t periodOf(double t, double sampleRate, int ksmps) {
  // A start that lies on a period boundary up to rounding belongs to that period.
  return static_cast<std::int64_t>(std::floor(t * sampleRate / ksmps + 1e-9));
}

std::int64_t periodsOf(double dur, double sampleRate, int ksmps) {
  // To the nearest period, so a duration under half a period gives 0.
  return static_cast<std::int64_t>(std::llround(dur * sampleRate / ksmps));
}

// Rounded up twice with a sample to spare, so the tail is never short: 1 s at 48000 Hz is 48001
// samples, 1501 periods of 32. Zero, negative and NaN give none.
std::int64_t releaseTailPeriods(double seconds, double sampleRate, int ksmps) {
  if (!(seconds > 0)) return 0;
  const double samples = std::ceil(seconds * sampleRate) + 1;
  return static_cast<std::int64_t>(std::ceil(samples / ksmps));
}

// The order within one period: by instrument, then by exact start, then by note number.
bool runsBefore(const ScheduledNote& a, const ScheduledNote& b) {
  if (a.instrument != b.instrument) return a.instrument < b.instrument;
  if (a.start != b.start) return a.start < b.start;
  return a.number < b.number;
}

Schedule makeSchedule(const Patch& patch) {
  const auto& o = patch.options;
  Schedule s;
  std::int64_t end = 0;
  for (std::size_t i = 0; i < patch.notes.size(); ++i) {
    const Note& n = patch.notes[i];
    ScheduledNote sn;
    sn.note = static_cast<int>(i);
    const Instrument* instr = patch.findInstrument(n.instrument);
    sn.instrument = instr != nullptr ? instr->number - 1 : 0;
    sn.firstPeriod = periodOf(n.start, o.sampleRate, o.ksmps);
    sn.periods = periodsOf(n.duration, o.sampleRate, o.ksmps);
    sn.start = n.start;
    sn.number = n.number;
    end = std::max(end, sn.firstPeriod + sn.periods);
    s.notes.push_back(sn);
  }
  std::stable_sort(s.notes.begin(), s.notes.end(), [](const ScheduledNote& a, const ScheduledNote& b) {
    if (a.firstPeriod != b.firstPeriod) return a.firstPeriod < b.firstPeriod;
    return runsBefore(a, b);
  });
  // Without a set duration the render ends with the period in which the last note ends.
  s.frames = o.duration ? static_cast<std::int64_t>(std::llround(*o.duration * o.sampleRate)) : end * o.ksmps;
  // Rounded up to cover a last period used in part: 1000 frames of 32 a period take 32 periods.
  s.periods = (s.frames + o.ksmps - 1) / o.ksmps;
  return s;
}

}  // namespace plovex::render
