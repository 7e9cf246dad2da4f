// Where a sound stands and the room around it:
//   outpan(asig, kpos)        adds asig to a stereo patch's channels at kpos
//                             (0 left, 0.5 the middle, 1 right; kept within
//                             0 ... 1) with constant power: cos and sin of
//                             kpos * pi / 2, whose squares add up to 1
//   a = delay(asig, idelay)   asig idelay seconds later (rounded to the sample,
//                             at most 60 s); silence before
//   a = reverb(asig, it60)    a room's tail: four parallel combs whose feedback
//                             makes each fall 60 dB in it60 seconds (0.01 ...
//                             100), then two allpasses that thicken it; only
//                             the tail, to mix with the dry sound
// The buffers come from instance memory at set-up; each period's work is
// bounded and allocates nothing.

#include <plovex/engine/Engine.h>
#include <plovex/perform/HostOpcodes.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace plovex::render {
namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kMaxDelay = 60.0;

// ---- outpan ----
struct PanRec {
  OPDS h;
  double* in;
  double* pos;
  RenderBus* bus;
};

int panInit(PLOVEX* p, void* r) {
  auto* o = static_cast<PanRec*>(r);
  o->bus = static_cast<RenderBus*>(Engine::fromHandle(p).userData());
  if (o->bus == nullptr || o->bus->channels != 2) return p->InitError(p, "outpan: needs a stereo output");
  return PLOVEX_SUCCESS;
}

int panA(PLOVEX* p, void* r) {
  auto* o = static_cast<PanRec*>(r);
  const double pos = std::isfinite(*o->pos) ? std::clamp(*o->pos, 0.0, 1.0) : 0.5;
  const double gl = std::cos(pos * kHalfPi), gr = std::sin(pos * kHalfPi);
  double* left = o->bus->channel(0);
  double* right = o->bus->channel(1);
  for (int n = 0; n < p->ksmps; ++n) {
    left[n] += gl * o->in[n];
    right[n] += gr * o->in[n];
  }
  return PLOVEX_SUCCESS;
}

// ---- a ring of samples in instance memory ----
struct Line {
  double* data;
  int32_t length;
  int32_t at;
  // The sample `length` pushes ago, then x in its place.
  double swap(double x) {
    const double y = data[at];
    data[at] = x;
    if (++at == length) at = 0;
    return y;
  }
};

// ---- delay ----
struct DelayRec {
  OPDS h;
  double* out;
  double* in;
  double* seconds;
  AUXCH aux;
  Line line;
};

int delayInit(PLOVEX* p, void* r) {
  auto* d = static_cast<DelayRec*>(r);
  const double s = *d->seconds;
  if (!(s >= 0 && s <= kMaxDelay)) return p->InitError(p, "delay: the delay is %g seconds: expected 0 to %g", s, kMaxDelay);
  d->line = {nullptr, static_cast<int32_t>(std::llround(s * p->esr)), 0};
  if (d->line.length > 0) {
    p->AuxAlloc(p, static_cast<std::size_t>(d->line.length) * sizeof(double), &d->aux);
    d->line.data = static_cast<double*>(d->aux.auxp);
  }
  return PLOVEX_SUCCESS;
}

int delayA(PLOVEX* p, void* r) {
  auto* d = static_cast<DelayRec*>(r);
  if (d->line.length == 0) {
    std::copy(d->in, d->in + p->ksmps, d->out);
    return PLOVEX_SUCCESS;
  }
  for (int n = 0; n < p->ksmps; ++n) d->out[n] = d->line.swap(d->in[n]);
  return PLOVEX_SUCCESS;
}

// ---- reverb ----
// Comb and allpass lengths at 44100 Hz (mutually prime, so their echoes
// do not pile up), scaled to the rate.
constexpr std::array<double, 4> kCombs{1557, 1617, 1491, 1422};
constexpr std::array<double, 2> kAllpasses{225, 556};
constexpr double kAllpassGain = 0.5;

struct ReverbRec {
  OPDS h;
  double* out;
  double* in;
  double* t60;
  AUXCH aux;
  std::array<Line, 4> comb;
  std::array<double, 4> feedback;
  std::array<Line, 2> allpass;
};

int reverbInit(PLOVEX* p, void* r) {
  auto* v = static_cast<ReverbRec*>(r);
  const double t60 = *v->t60;
  if (!(t60 >= 0.01 && t60 <= 100)) return p->InitError(p, "reverb: the decay time is %g seconds: expected 0.01 to 100", t60);
  std::array<int32_t, 6> lengths{};
  std::size_t total = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const double at441 = i < 4 ? kCombs[i] : kAllpasses[i - 4];
    lengths[i] = std::max<int32_t>(1, static_cast<int32_t>(std::llround(at441 * p->esr / 44100.0)));
    total += static_cast<std::size_t>(lengths[i]);
  }
  p->AuxAlloc(p, total * sizeof(double), &v->aux);
  double* mem = static_cast<double*>(v->aux.auxp);
  if (mem == nullptr) return p->InitError(p, "reverb: no memory for its delay lines");
  for (std::size_t i = 0; i < 6; ++i) {
    Line line{mem, lengths[i], 0};
    mem += lengths[i];
    if (i < 4) {
      v->comb[i] = line;
      // Each pass round the comb loses 60 dB * length / (t60 * sr).
      v->feedback[i] = std::pow(10.0, -3.0 * lengths[i] / (t60 * p->esr));
    } else {
      v->allpass[i - 4] = line;
    }
  }
  return PLOVEX_SUCCESS;
}

int reverbA(PLOVEX* p, void* r) {
  auto* v = static_cast<ReverbRec*>(r);
  for (int n = 0; n < p->ksmps; ++n) {
    const double x = v->in[n];
    double sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      Line& c = v->comb[i];
      const double y = c.data[c.at];
      sum += y;
      c.swap(x + v->feedback[i] * y);
    }
    double y = 0.25 * sum;
    for (Line& a : v->allpass) {
      const double delayed = a.data[a.at];
      const double w = y + kAllpassGain * delayed;
      a.swap(w);
      y = delayed - kAllpassGain * w;
    }
    v->out[n] = y;
  }
  return PLOVEX_SUCCESS;
}

constexpr uint16_t kA = PLOVEX_PASS_INIT | PLOVEX_PASS_AUDIO;

const std::array<OENTRY, 3> kRows{{
    {"outpan", static_cast<uint16_t>(sizeof(PanRec)), kA, "", "ak", panInit, nullptr, panA, nullptr, 0},
    {"delay", static_cast<uint16_t>(sizeof(DelayRec)), kA, "a", "ai", delayInit, nullptr, delayA, nullptr, 0},
    {"reverb", static_cast<uint16_t>(sizeof(ReverbRec)), kA, "a", "ai", reverbInit, nullptr, reverbA, nullptr, 0},
}};

}  // namespace

std::span<const OENTRY> spaceOpcodeRows() { return kRows; }

}  // namespace plovex::render
