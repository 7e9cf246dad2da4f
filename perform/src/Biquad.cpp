// Resonant filters, second order (the biquads of R. Bristow-Johnson's audio
// EQ cookbook), in 64-bit direct form I:
//   a = lowpass(asig, kcutoff, kq)    gain 1 at 0 Hz, kq at the cut-off (1/sqrt 2:
//                                     -3 dB there, no peak), falling 12 dB an octave
//   a = bandpass(asig, kcentre, kq)   gain 1 at the centre, -3 dB kcentre / kq apart
// The cut-off is kept within 1 Hz ... 0.49 sr and kq within 0.1 ... 100 (not
// a number: 1/sqrt 2).  The coefficients are computed again only when a
// control value changes; the state starts at rest.  No allocation, no I/O.

#include <plovex/perform/HostOpcodes.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace plovex::render {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kButterworthQ = 0.7071067811865476;

struct BiquadRec {
  OPDS h;
  double* out;
  double* in;
  double* freq;
  double* q;
  double lastFreq, lastQ;
  double b0, b1, b2, a1, a2;  // divided by a0
  double x1, x2, y1, y2;
  bool band;
};

void design(PLOVEX* p, BiquadRec* f) {
  const double fc = std::isfinite(*f->freq) ? std::clamp(*f->freq, 1.0, 0.49 * p->esr) : 1000.0;
  const double q = std::isfinite(*f->q) ? std::clamp(*f->q, 0.1, 100.0) : kButterworthQ;
  const double w = kTwoPi * fc / p->esr, cw = std::cos(w), alpha = std::sin(w) / (2 * q);
  const double a0 = 1 + alpha;
  if (f->band) {
    f->b0 = alpha / a0;
    f->b1 = 0;
    f->b2 = -alpha / a0;
  } else {
    f->b0 = (1 - cw) / 2 / a0;
    f->b1 = (1 - cw) / a0;
    f->b2 = f->b0;
  }
  f->a1 = -2 * cw / a0;
  f->a2 = (1 - alpha) / a0;
  f->lastFreq = *f->freq;
  f->lastQ = *f->q;
}

template <bool band>
int biquadInit(PLOVEX* p, void* r) {
  auto* f = static_cast<BiquadRec*>(r);
  f->band = band;
  f->x1 = f->x2 = f->y1 = f->y2 = 0;
  design(p, f);
  return PLOVEX_SUCCESS;
}

int biquadA(PLOVEX* p, void* r) {
  auto* f = static_cast<BiquadRec*>(r);
  // A value that is not a number never equals itself: compared bit for bit.
  if (!(std::bit_cast<std::uint64_t>(*f->freq) == std::bit_cast<std::uint64_t>(f->lastFreq) &&
        std::bit_cast<std::uint64_t>(*f->q) == std::bit_cast<std::uint64_t>(f->lastQ)))
    design(p, f);
  const double b0 = f->b0, b1 = f->b1, b2 = f->b2, a1 = f->a1, a2 = f->a2;
  double x1 = f->x1, x2 = f->x2, y1 = f->y1, y2 = f->y2;
  for (int n = 0; n < p->ksmps; ++n) {
    const double x = f->in[n];  // read before the write: out may be in
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    f->out[n] = y;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
  f->x1 = x1;
  f->x2 = x2;
  f->y1 = y1;
  f->y2 = y2;
  return PLOVEX_SUCCESS;
}

constexpr uint16_t kSize = static_cast<uint16_t>(sizeof(BiquadRec));
constexpr uint16_t kA = PLOVEX_PASS_INIT | PLOVEX_PASS_AUDIO;

const std::array<OENTRY, 2> kRows{{
    {"lowpass", kSize, kA, "a", "akk", biquadInit<false>, nullptr, biquadA, nullptr, 0},
    {"bandpass", kSize, kA, "a", "akk", biquadInit<true>, nullptr, biquadA, nullptr, 0},
}};

}  // namespace

std::span<const OENTRY> biquadOpcodeRows() { return kRows; }

}  // namespace plovex::render
