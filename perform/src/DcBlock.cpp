// dcblock: a one-pole high-pass that takes away what lies below its cut-off,
// such as the slow swing of a whole network on its centring springs.
//   a = dcblock(asig [, icutoff])   icutoff in Hz; 0, omitted, or not a
//                                   number below half the sample rate: 20 Hz
//
//   y[n] = g (x[n] - x[n-1]) + r y[n-1],  r = exp(-2 pi fc / sr),  g = (1 + r) / 2
//
// g makes the gain 1 at half the sample rate; at the cut-off the gain is
// 1/sqrt(2) (-3 dB) for cut-offs well below the sample rate, and at 0 Hz it
// is 0.  The state starts at rest (x[-1] = y[-1] = 0).

#include <plovex/perform/HostOpcodes.h>

#include <array>
#include <cmath>

namespace plovex::render {
namespace {

constexpr double kDefaultCutoff = 20.0;

struct DcBlockRec {
  OPDS h;
  double* out;
  double* in;
  double* cutoff;
  double r;
  double g;
  double x1;  // the previous input
  double y1;  // the previous output
};

int dcblockInit(PLOVEX* p, void* rec) {
  auto* d = static_cast<DcBlockRec*>(rec);
  double fc = *d->cutoff;
  if (!(fc > 0 && fc < 0.5 * p->esr)) fc = kDefaultCutoff;
  d->r = std::exp(-6.283185307179586 * fc / p->esr);
  d->g = 0.5 * (1.0 + d->r);
  d->x1 = 0;
  d->y1 = 0;
  return PLOVEX_SUCCESS;
}

int dcblockA(PLOVEX* p, void* rec) {
  auto* d = static_cast<DcBlockRec*>(rec);
  const double r = d->r, g = d->g;
  double x1 = d->x1, y1 = d->y1;
  const double* in = d->in;
  double* out = d->out;
  for (int n = 0; n < p->ksmps; ++n) {
    const double x = in[n];  // read before the write: out may be in
    const double y = g * (x - x1) + r * y1;
    out[n] = y;
    x1 = x;
    y1 = y;
  }
  d->x1 = x1;
  d->y1 = y1;
  return PLOVEX_SUCCESS;
}

const std::array<OENTRY, 1> kRows{{
    {"dcblock", static_cast<uint16_t>(sizeof(DcBlockRec)), PLOVEX_PASS_INIT | PLOVEX_PASS_AUDIO, "a", "ao", dcblockInit,
     nullptr, dcblockA, nullptr, 0},
}};

}  // namespace

std::span<const OENTRY> filterOpcodeRows() { return kRows; }

}  // namespace plovex::render
