// The engine's own opcodes.  Every performance function here works on its
// record and the bus only: no allocation, no locks, no I/O, bounded work.

#include <plovex/engine/Engine.h>
#include <plovex/patch/HostCatalog.h>
#include <plovex/patch/TableGenerators.h>
#include <plovex/perform/HostOpcodes.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace plovex::render {

RenderBus::RenderBus(int channelCount, int periodSamples, int inputCount)
    : channels(channelCount),
      ksmps(periodSamples),
      samples(static_cast<std::size_t>(channelCount) * static_cast<std::size_t>(periodSamples), 0.0),
      inputChannels(inputCount),
      inputs(static_cast<std::size_t>(inputCount) * static_cast<std::size_t>(periodSamples), 0.0) {}

void RenderBus::clear() { std::fill(samples.begin(), samples.end(), 0.0); }

namespace {

constexpr double kTwoPi = 6.283185307179586;

RenderBus* busOf(PLOVEX* p) { return static_cast<RenderBus*>(Engine::fromHandle(p).userData()); }

// ---- out ----
struct OutRec {
  OPDS h;
  double* left;
  double* right;
  RenderBus* bus;
};

int outInit(PLOVEX* p, void* r) {
  auto* o = static_cast<OutRec*>(r);
  o->bus = busOf(p);
  if (o->bus == nullptr) return p->InitError(p, "out: this engine has no output");
  return PLOVEX_SUCCESS;
}

void mixInto(double* dst, const double* src, int n) {
  for (int i = 0; i < n; ++i) dst[i] += src[i];
}

int out1(PLOVEX* p, void* r) {
  auto* o = static_cast<OutRec*>(r);
  for (int c = 0; c < o->bus->channels; ++c) mixInto(o->bus->channel(c), o->left, p->ksmps);
  return PLOVEX_SUCCESS;
}

int out2(PLOVEX* p, void* r) {
  auto* o = static_cast<OutRec*>(r);
  mixInto(o->bus->channel(0), o->left, p->ksmps);
  mixInto(o->bus->channel(1), o->right, p->ksmps);
  return PLOVEX_SUCCESS;
}

// ---- line and linseg: straight segments, then the last value held ----
constexpr int kMaxSegmentInputs = 1 + 2 * kMaxLinsegSegments;

struct SegRec {
  OPDS h;
  double* out;
  std::array<double*, kMaxSegmentInputs> in;
  int segments;
  int seg;          // current segment; == segments after the last
  double t;         // samples since the note started
  double segStart;  // in samples
  double segEnd;
};

double segDuration(PLOVEX* p, const SegRec* s, int seg) {
  const double d = *s->in[static_cast<std::size_t>(2 * seg + 1)] * p->esr;
  return d > 0 ? d : 0.0;
}

void segLocate(PLOVEX* p, SegRec* s) {
  while (s->seg < s->segments && !(s->t < s->segEnd)) {
    ++s->seg;
    s->segStart = s->segEnd;
    if (s->seg < s->segments) s->segEnd = s->segStart + segDuration(p, s, s->seg);
  }
}

double segValue(const SegRec* s) {
  if (s->seg >= s->segments) return *s->in[static_cast<std::size_t>(2 * s->segments)];
  const double from = *s->in[static_cast<std::size_t>(2 * s->seg)];
  const double to = *s->in[static_cast<std::size_t>(2 * s->seg + 2)];
  return from + (to - from) * ((s->t - s->segStart) / (s->segEnd - s->segStart));
}

int segInit(PLOVEX* p, void* r) {
  auto* s = static_cast<SegRec*>(r);
  int given = s->h.optext != nullptr ? s->h.optext->t.inarg_count : 3;
  if (given < 3) given = 3;
  if (given % 2 == 0) --given;
  s->segments = (given - 1) / 2;
  s->seg = 0;
  s->t = 0;
  s->segStart = 0;
  s->segEnd = segDuration(p, s, 0);
  segLocate(p, s);
  *s->out = segValue(s);
  return PLOVEX_SUCCESS;
}

int segK(PLOVEX* p, void* r) {
  auto* s = static_cast<SegRec*>(r);
  segLocate(p, s);
  *s->out = segValue(s);
  s->t += p->ksmps;
  return PLOVEX_SUCCESS;
}

int segA(PLOVEX* p, void* r) {
  auto* s = static_cast<SegRec*>(r);
  for (int n = 0; n < p->ksmps; ++n) {
    segLocate(p, s);
    s->out[n] = segValue(s);
    s->t += 1.0;
  }
  return PLOVEX_SUCCESS;
}

// ---- oscil: a sine, or one cycle of a table, linearly interpolated ----
struct OscRec {
  OPDS h;
  double* out;
  double* amp;
  double* freq;
  double* table;
  FUNC* ft;
  double phase;  // in cycles, [0, 1)
};

int oscInit(PLOVEX* p, void* r) {
  auto* o = static_cast<OscRec*>(r);
  o->phase = 0;
  o->ft = nullptr;
  if (*o->table != 0) {
    o->ft = p->FTFind(p, o->table);
    if (o->ft == nullptr || o->ft->flen < 1) return p->InitError(p, "oscil: table %g not found", *o->table);
  }
  return PLOVEX_SUCCESS;
}

// The value at a phase: a sine, or the table with linear interpolation.
inline double oscAt(const FUNC* ft, double phase) {
  if (ft == nullptr) return std::sin(kTwoPi * phase);
  const int32_t len = ft->flen;
  const double x = phase * len;
  int32_t i = static_cast<int32_t>(x);
  if (i >= len) i = len - 1;
  if (i < 0) i = 0;
  const double frac = x - i;
  const double a = ft->ftable[i];
  const double b = ft->ftable[i + 1 < len ? i + 1 : 0];
  return a + (b - a) * frac;
}

// The phase a step on, kept in [0, 1).
inline double oscNext(double phase, double step) {
  double ph = phase + step;
  // A step below one cycle leaves a whole part of 0 or 1: subtracting it
  // directly gives what subtracting floor(ph) gives, without the call.
  if (ph >= 0 && ph < 1) return ph;
  if (ph >= 1 && ph < 2) return ph - 1.0;
  ph -= std::floor(ph);
  if (!(ph >= 0 && ph < 1)) ph = 0;  // not finite, or rounded up to 1
  return ph;
}

int oscK(PLOVEX* p, void* r) {
  auto* o = static_cast<OscRec*>(r);
  *o->out = *o->amp * oscAt(o->ft, o->phase);
  o->phase = oscNext(o->phase, *o->freq * p->onedsr * p->ksmps);
  return PLOVEX_SUCCESS;
}

// The values of m phases of a table: each on its own, so the loop
// vectorises; built also for AVX2 (its gathers read the table), chosen at
// run time.  The same operations in the same order either way.
inline void oscTableValues(const double* __restrict table, int32_t len, double amp, const double* __restrict phases,
                           double* __restrict to, int m) {
  for (int k = 0; k < m; ++k) {
    // oscAt with a table, step for step.
    const double x = phases[k] * len;
    int32_t i = static_cast<int32_t>(x);
    i = i >= len ? len - 1 : i;
    i = i < 0 ? 0 : i;
    const double frac = x - i;
    const double a = table[i];
    const double b = table[i + 1 < len ? i + 1 : 0];
    to[k] = amp * (a + (b - a) * frac);
  }
}
void oscTableRun(const FUNC* ft, double amp, const double* phases, double* to, int m) {
  oscTableValues(ft->ftable, ft->flen, amp, phases, to, m);
}
#if defined(__x86_64__)
// Four phases at a time, held in registers, and their values computed as
// soon as they are known, while the chain of phases runs on: each phase's
// two neighbouring table values come in one load, with the same
// truncation, clamps and products as oscAt.  Gives the phase after the m.
__attribute__((target("avx2"))) double oscWovenAvx2(const FUNC* ft, double amp, double step, double phase,
                                                    double* to, int m) {
  const double* table = ft->ftable;
  const int32_t len = ft->flen;
  const __m256d vlen = _mm256_set1_pd(static_cast<double>(len)), vamp = _mm256_set1_pd(amp);
  const __m128i last = _mm_set1_epi32(len - 1);
  int k = 0;
  for (; k + 4 <= m; k += 4) {
    alignas(32) double ph[4];
    for (double& q : ph) {
      q = phase;
      phase = oscNext(phase, step);
    }
    const __m256d x = _mm256_mul_pd(_mm256_set_pd(ph[3], ph[2], ph[1], ph[0]), vlen);
    __m128i iv = _mm256_cvttpd_epi32(x);
    iv = _mm_max_epi32(_mm_min_epi32(iv, last), _mm_setzero_si128());
    // A table of one value, or a phase at its last value, takes the first
    // as its neighbour: those four go the plain way.
    if (!_mm_testz_si128(_mm_cmpeq_epi32(iv, last), _mm_set1_epi32(-1))) {
      oscTableValues(table, len, amp, ph, to + k, 4);
      continue;
    }
    const __m256d frac = _mm256_sub_pd(x, _mm256_cvtepi32_pd(iv));
    alignas(16) int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), iv);
    const __m256d r01 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + i[0])), _mm_loadu_pd(table + i[1]), 1);
    const __m256d r23 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + i[2])), _mm_loadu_pd(table + i[3]), 1);
    // [a0 a2 a1 a3] and [b0 b2 b1 b3], put in order.
    const __m256d a = _mm256_permute4x64_pd(_mm256_unpacklo_pd(r01, r23), 0xD8);
    const __m256d b = _mm256_permute4x64_pd(_mm256_unpackhi_pd(r01, r23), 0xD8);
    _mm256_storeu_pd(to + k, _mm256_mul_pd(vamp, _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), frac))));
  }
  for (; k < m; ++k) {
    const double q = phase;
    phase = oscNext(phase, step);
    oscTableValues(table, len, amp, &q, to + k, 1);
  }
  return phase;
}
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

int oscA(PLOVEX* p, void* r) {
  auto* o = static_cast<OscRec*>(r);
  const double amp = *o->amp, step = *o->freq * p->onedsr;
  const FUNC* ft = o->ft;
  double* out = o->out;
  double phase = o->phase;  // a local, so the stores to out cannot touch it
  // Each phase follows from the one before, the values do not: a run of
  // phases first, a chain of additions alone, then their values, which
  // the processor computes side by side.
  constexpr int kRun = 64;
  double phases[kRun];
#if defined(__x86_64__)
  if (ft != nullptr && kHasAvx2) {
    o->phase = oscWovenAvx2(ft, amp, step, phase, out, p->ksmps);
    return PLOVEX_SUCCESS;
  }
#endif
  for (int n0 = 0; n0 < p->ksmps; n0 += kRun) {
    const int m = std::min(kRun, p->ksmps - n0);
    for (int k = 0; k < m; ++k) {
      phases[k] = phase;
      phase = oscNext(phase, step);
    }
    double* to = out + n0;
    if (ft == nullptr) {
      for (int k = 0; k < m; ++k) to[k] = amp * std::sin(kTwoPi * phases[k]);
    } else {
      oscTableRun(ft, amp, phases, to, m);
    }
  }
  o->phase = phase;
  return PLOVEX_SUCCESS;
}

// ---- noise: uniform in [-amp, amp), the same for the same seed ----
struct NoiseRec {
  OPDS h;
  double* out;
  double* amp;
  double* seed;
  SeededRandom rng;  // set at set-up
};

double noiseNext(NoiseRec* o) { return 2.0 * o->rng.uniform() - 1.0; }

int noiseInit(PLOVEX*, void* r) {
  auto* o = static_cast<NoiseRec*>(r);
  const double s = std::isfinite(*o->seed) ? std::trunc(*o->seed) : 0.0;
  o->rng = SeededRandom(s == 0 ? 0x2545F4914F6CDD1Dull : static_cast<uint64_t>(static_cast<int64_t>(std::fmod(s, 9.0e18))));
  return PLOVEX_SUCCESS;
}

int noiseK(PLOVEX*, void* r) {
  auto* o = static_cast<NoiseRec*>(r);
  *o->out = *o->amp * noiseNext(o);
  return PLOVEX_SUCCESS;
}

int noiseA(PLOVEX* p, void* r) {
  auto* o = static_cast<NoiseRec*>(r);
  const double amp = *o->amp;
  for (int n = 0; n < p->ksmps; ++n) o->out[n] = amp * noiseNext(o);
  return PLOVEX_SUCCESS;
}

// ---- hidden rows: hold and arithmetic ----
struct HoldRec {
  OPDS h;
  double* out;
  double* in;
};

int holdA(PLOVEX* p, void* r) {
  auto* o = static_cast<HoldRec*>(r);
  const double v = *o->in;
  for (int n = 0; n < p->ksmps; ++n) o->out[n] = v;
  return PLOVEX_SUCCESS;
}

struct ArithRec {
  OPDS h;
  double* out;
  double* op;
  double* left;
  double* right;
};

double apply(double op, double l, double r) {
  switch (static_cast<ArithOp>(static_cast<int>(op))) {
    case ArithOp::Add: return l + r;
    case ArithOp::Sub: return l - r;
    case ArithOp::Mul: return l * r;
    case ArithOp::Div: return l / r;
    case ArithOp::Neg: return -l;
    default: return l;
  }
}

int arithOne(PLOVEX*, void* r) {
  auto* o = static_cast<ArithRec*>(r);
  *o->out = apply(*o->op, *o->left, *o->right);
  return PLOVEX_SUCCESS;
}

int arithA(PLOVEX* p, void* r) {
  auto* o = static_cast<ArithRec*>(r);
  for (int n = 0; n < p->ksmps; ++n) o->out[n] = apply(*o->op, o->left[n], o->right[n]);
  return PLOVEX_SUCCESS;
}

int nothing(PLOVEX*, void*) { return PLOVEX_SUCCESS; }

template <class Rec>
constexpr uint16_t size() {
  return static_cast<uint16_t>(sizeof(Rec));
}

constexpr const char* kSegTypes = "iiioooooooooooooooooooooooooooooooooooooooooooooooooooooooooooo";
static_assert(std::char_traits<char>::length(kSegTypes) == kMaxSegmentInputs);

constexpr uint16_t kI = PLOVEX_PASS_INIT, kK = PLOVEX_PASS_INIT | PLOVEX_PASS_CONTROL,
                   kA = PLOVEX_PASS_INIT | PLOVEX_PASS_AUDIO;

const std::array<OENTRY, 15> kRows{{
    {"out.1", size<OutRec>(), kA, "", "a", outInit, nullptr, out1, nullptr, 0},
    {"out.2", size<OutRec>(), kA, "", "aa", outInit, nullptr, out2, nullptr, 0},
    {"line.k", size<SegRec>(), kK, "k", "iii", segInit, segK, nullptr, nullptr, 0},
    {"line.a", size<SegRec>(), kA, "a", "iii", segInit, nullptr, segA, nullptr, 0},
    {"linseg.k", size<SegRec>(), kK, "k", kSegTypes, segInit, segK, nullptr, nullptr, 0},
    {"linseg.a", size<SegRec>(), kA, "a", kSegTypes, segInit, nullptr, segA, nullptr, 0},
    {"oscil.k", size<OscRec>(), kK, "k", "kko", oscInit, oscK, nullptr, nullptr, 0},
    {"oscil.a", size<OscRec>(), kA, "a", "kko", oscInit, nullptr, oscA, nullptr, 0},
    {"noise.k", size<NoiseRec>(), kK, "k", "ko", noiseInit, noiseK, nullptr, nullptr, 0},
    {"noise.a", size<NoiseRec>(), kA, "a", "ko", noiseInit, nullptr, noiseA, nullptr, 0},
    {"soundin", soundinRecordSize(), kA, "a", "S", soundinInit, nullptr, soundinPerf, nullptr, 0},
    {kHoldRow.data(), size<HoldRec>(), kA, "a", "k", nothing, nullptr, holdA, nullptr, 0},
    {kArithIRow.data(), size<ArithRec>(), kI, "i", "iii", arithOne, nullptr, nullptr, nullptr, 0},
    {kArithKRow.data(), size<ArithRec>(), kK, "k", "ikk", arithOne, arithOne, nullptr, nullptr, 0},
    {kArithARow.data(), size<ArithRec>(), kA, "a", "iaa", nothing, nullptr, arithA, nullptr, 0},
}};

}  // namespace

std::span<const OENTRY> hostOpcodeRows() {
  static const std::vector<OENTRY> all = [] {
    std::vector<OENTRY> rows(kRows.begin(), kRows.end());
    for (const OENTRY& r : liveOpcodeRows()) rows.push_back(r);
    for (const OENTRY& r : filterOpcodeRows()) rows.push_back(r);
    for (const OENTRY& r : envelopeOpcodeRows()) rows.push_back(r);
    for (const OENTRY& r : inputOpcodeRows()) rows.push_back(r);
    for (const OENTRY& r : biquadOpcodeRows()) rows.push_back(r);
    for (const OENTRY& r : spaceOpcodeRows()) rows.push_back(r);
    for (const OENTRY& r : conversionOpcodeRows()) rows.push_back(r);
    return rows;
  }();
  return all;
}

std::vector<const OENTRY*> hostRowsFor(std::string_view name) {
  std::vector<const OENTRY*> out;
  const auto names = hostRowNames(name);
  for (const auto& r : hostOpcodeRows()) {
    if (name == r.opname) out.push_back(&r);
    for (auto h : names)
      if (h == r.opname) out.push_back(&r);
  }
  return out;
}

}  // namespace plovex::render
