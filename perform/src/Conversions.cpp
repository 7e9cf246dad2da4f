// Conversions for patch code:
//   x = ampdb(xdb)        the amplitude of a level in dB: 10^(xdb / 20) (-6 gives 0.501)
//   x = dbamp(xamp)       the level in dB of an amplitude: 20 log10 |xamp| (0 gives -inf)
//   i = notehz("A4")      the frequency of a note name in equal temperament, A4 =
//                         440 Hz: a letter C ... B, then # or b, then the octave
//                         (-1 ... 9; C4 is middle C, 261.63 Hz)
// ampdb and dbamp run at the rate of their output's name.

#include <plovex/patch/HostCatalog.h>
#include <plovex/perform/HostOpcodes.h>

#include <array>
#include <cmath>

namespace plovex::render {
namespace {

struct ConvRec {
  OPDS h;
  double* out;
  double* in;
};

double ampdb(double db) { return std::pow(10.0, db / 20.0); }
double dbamp(double amp) { return 20.0 * std::log10(std::fabs(amp)); }

template <double (*f)(double)>
int one(PLOVEX*, void* r) {
  auto* c = static_cast<ConvRec*>(r);
  *c->out = f(*c->in);
  return PLOVEX_SUCCESS;
}

template <double (*f)(double)>
int audio(PLOVEX* p, void* r) {
  auto* c = static_cast<ConvRec*>(r);
  for (int n = 0; n < p->ksmps; ++n) c->out[n] = f(c->in[n]);
  return PLOVEX_SUCCESS;
}

int nothing(PLOVEX*, void*) { return PLOVEX_SUCCESS; }

int notehzInit(PLOVEX* p, void* r) {
  auto* c = static_cast<ConvRec*>(r);
  const char* name = reinterpret_cast<const char*>(c->in);
  const auto hz = noteFrequency(name);
  if (!hz) return p->InitError(p, "notehz: '%s' is not a note name (C4, F#3, Bb2, ...)", name);
  *c->out = *hz;
  return PLOVEX_SUCCESS;
}

constexpr uint16_t kSize = static_cast<uint16_t>(sizeof(ConvRec));
constexpr uint16_t kI = PLOVEX_PASS_INIT, kK = PLOVEX_PASS_INIT | PLOVEX_PASS_CONTROL, kA = PLOVEX_PASS_INIT | PLOVEX_PASS_AUDIO;

const std::array<OENTRY, 7> kRows{{
    {"ampdb.i", kSize, kI, "i", "i", one<ampdb>, nullptr, nullptr, nullptr, 0},
    {"ampdb.k", kSize, kK, "k", "k", one<ampdb>, one<ampdb>, nullptr, nullptr, 0},
    {"ampdb.a", kSize, kA, "a", "a", nothing, nullptr, audio<ampdb>, nullptr, 0},
    {"dbamp.i", kSize, kI, "i", "i", one<dbamp>, nullptr, nullptr, nullptr, 0},
    {"dbamp.k", kSize, kK, "k", "k", one<dbamp>, one<dbamp>, nullptr, nullptr, 0},
    {"dbamp.a", kSize, kA, "a", "a", nothing, nullptr, audio<dbamp>, nullptr, 0},
    {"notehz", kSize, kI, "i", "S", notehzInit, nullptr, nullptr, nullptr, 0},
}};

}  // namespace

std::span<const OENTRY> conversionOpcodeRows() { return kRows; }

}  // namespace plovex::render
