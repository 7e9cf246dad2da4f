// Envelopes that release at the note-off:
//   x = linsegr(ia, idur1, ib, ..., irel, iz)  segments as linseg, the last value
//                                              held; from the note-off, from where
//                                              it is to iz over irel seconds
//   x = adsr(iatt, idec, islev, irel [, idel]) 0 to 1 over iatt, down to islev over
//                                              idec, islev held; from the note-off
//                                              to 0 over irel; idel: 0 held first
// The release starts on the first sample of the period after the note-off
// (RenderBus::note says when), from the value the envelope has there, so the
// level never jumps.  Set-up tells the run loop how long the release lasts;
// the loop keeps the note until it has finished.  Times are seconds, 0 or
// more; a negative or not-a-number time is a set-up error.  Each period's
// work is bounded: no allocation, no I/O.

#include <plovex/engine/Engine.h>
#include <plovex/patch/HostCatalog.h>
#include <plovex/perform/HostOpcodes.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace plovex::render {
namespace {

constexpr int kMaxInputs = 1 + 2 * kMaxLinsegSegments;
constexpr int kMaxPoints = kMaxLinsegSegments + 1;

struct EnvRec {
  OPDS h;
  double* out;
  std::array<double*, kMaxInputs> in;
  std::array<double, kMaxPoints> value;       // the points before the release
  std::array<double, kMaxPoints> length;      // samples from point i to point i + 1
  int segments;
  int seg;          // the segment in hand; == segments once the last value holds
  double t;         // samples since the note started
  double segStart;  // samples
  double segEnd;
  double relTo;     // where the release ends
  double relLen;    // its length in samples
  bool releasing;
  double relFrom;   // the value at its first sample
  double relStart;  // samples
  const NoteRelease* note;
};

void locate(EnvRec* e) {
  while (e->seg < e->segments && !(e->t < e->segEnd)) {
    ++e->seg;
    e->segStart = e->segEnd;
    if (e->seg < e->segments) e->segEnd = e->segStart + e->length[static_cast<std::size_t>(e->seg)];
  }
}

double held(EnvRec* e) {
  locate(e);
  const auto s = static_cast<std::size_t>(e->seg);
  if (e->seg >= e->segments) return e->value[s];
  return e->value[s] + (e->value[s + 1] - e->value[s]) * ((e->t - e->segStart) / (e->segEnd - e->segStart));
}

double valueNow(EnvRec* e) {
  if (!e->releasing) return held(e);
  const double n = e->t - e->relStart;
  return n < e->relLen ? e->relFrom + (e->relTo - e->relFrom) * (n / e->relLen) : e->relTo;
}

// At the start of a period: the release begins if the note-off has come.
void watchRelease(EnvRec* e) {
  if (e->releasing || e->note == nullptr || !e->note->released) return;
  e->relFrom = held(e);
  e->relStart = e->t;
  e->releasing = true;
}

// A time input in samples, or an init error that names it.
bool timeIn(PLOVEX* p, const char* opcode, const char* what, int which, double seconds, double& samples) {
  if (!(seconds >= 0) || !std::isfinite(seconds)) {
    if (which > 0)
      p->InitError(p, "%s: %s %d is %g seconds: expected a time of 0 or more", opcode, what, which, seconds);
    else
      p->InitError(p, "%s: the %s is %g seconds: expected a time of 0 or more", opcode, what, seconds);
    return false;
  }
  samples = seconds * p->esr;
  return true;
}

int start(PLOVEX* p, EnvRec* e, double releaseSeconds) {
  const auto* bus = static_cast<const RenderBus*>(Engine::fromHandle(p).userData());
  e->note = bus != nullptr ? bus->note : nullptr;
  if (bus != nullptr && bus->note != nullptr) bus->note->tail = std::max(bus->note->tail, releaseSeconds);
  e->seg = 0;
  e->t = 0;
  e->segStart = 0;
  e->segEnd = e->segments > 0 ? e->length[0] : 0;
  e->releasing = false;
  e->relFrom = e->relStart = 0;
  locate(e);
  *e->out = valueNow(e);
  return PLOVEX_SUCCESS;
}

int linsegrInit(PLOVEX* p, void* r) {
  auto* e = static_cast<EnvRec*>(r);
  int given = e->h.optext != nullptr ? e->h.optext->t.inarg_count : 5;
  given = std::max(given, 5);
  if (given % 2 == 0) --given;
  e->segments = (given - 3) / 2;
  for (int i = 0; i <= e->segments; ++i) e->value[static_cast<std::size_t>(i)] = *e->in[static_cast<std::size_t>(2 * i)];
  for (int i = 0; i < e->segments; ++i)
    if (!timeIn(p, "linsegr", "duration", i + 1, *e->in[static_cast<std::size_t>(2 * i + 1)], e->length[static_cast<std::size_t>(i)]))
      return PLOVEX_ERROR;
  const double rel = *e->in[static_cast<std::size_t>(given - 2)];
  if (!timeIn(p, "linsegr", "release time", 0, rel, e->relLen)) return PLOVEX_ERROR;
  e->relTo = *e->in[static_cast<std::size_t>(given - 1)];
  return start(p, e, rel);
}

int adsrInit(PLOVEX* p, void* r) {
  auto* e = static_cast<EnvRec*>(r);
  const double att = *e->in[0], dec = *e->in[1], level = *e->in[2], rel = *e->in[3], del = *e->in[4];
  e->segments = 3;
  e->value[0] = 0;
  e->value[1] = 0;
  e->value[2] = 1;
  e->value[3] = level;
  if (!timeIn(p, "adsr", "delay", 0, del, e->length[0]) || !timeIn(p, "adsr", "attack time", 0, att, e->length[1]) ||
      !timeIn(p, "adsr", "decay time", 0, dec, e->length[2]) || !timeIn(p, "adsr", "release time", 0, rel, e->relLen))
    return PLOVEX_ERROR;
  e->relTo = 0;
  return start(p, e, rel);
}

int envK(PLOVEX* p, void* r) {
  auto* e = static_cast<EnvRec*>(r);
  watchRelease(e);
  *e->out = valueNow(e);
  e->t += p->ksmps;
  return PLOVEX_SUCCESS;
}

int envA(PLOVEX* p, void* r) {
  auto* e = static_cast<EnvRec*>(r);
  watchRelease(e);
  for (int n = 0; n < p->ksmps; ++n) {
    e->out[n] = valueNow(e);
    e->t += 1.0;
  }
  return PLOVEX_SUCCESS;
}

constexpr const char* kLinsegrTypes = "iiioooooooooooooooooooooooooooooooooooooooooooooooooooooooooooo";
static_assert(std::char_traits<char>::length(kLinsegrTypes) == kMaxInputs);

constexpr uint16_t kSize = static_cast<uint16_t>(sizeof(EnvRec));
constexpr uint16_t kK = PLOVEX_PASS_INIT | PLOVEX_PASS_CONTROL, kA = PLOVEX_PASS_INIT | PLOVEX_PASS_AUDIO;

const std::array<OENTRY, 4> kRows{{
    {"linsegr.k", kSize, kK, "k", kLinsegrTypes, linsegrInit, envK, nullptr, nullptr, 0},
    {"linsegr.a", kSize, kA, "a", kLinsegrTypes, linsegrInit, nullptr, envA, nullptr, 0},
    {"adsr.k", kSize, kK, "k", "iiiio", adsrInit, envK, nullptr, nullptr, 0},
    {"adsr.a", kSize, kA, "a", "iiiio", adsrInit, nullptr, envA, nullptr, 0},
}};

}  // namespace

std::span<const OENTRY> envelopeOpcodeRows() { return kRows; }

}  // namespace plovex::render
