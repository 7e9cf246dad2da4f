/*
 * scansyn_kernels.cpp - the blocked update, scan and output kernels.
 *
 * Built once per instruction set: SCSN_ISA 0 (plain, two lanes a vector),
 * 1 (AVX2, four) or 2 (AVX-512, eight).  Everything here has internal
 * linkage but the one table of kernels, so the copies built for wider
 * processors never stand in for the plain one.  No standard-library
 * templates are used for the same reason.
 *
 * Each formula keeps the operation order of the straightforward loops; a
 * vector lane computes exactly what the scalar code computes for its mass.
 */
#include "scansyn_fast.h"

#include <string.h>

#if SCSN_ISA >= 1
#include <immintrin.h>
#endif

#if SCSN_ISA == 2
#define SCSN_V 8
#define SCSN_TABLE scsn_kernels_avx512
#define SCSN_NAME "avx512"
#elif SCSN_ISA == 1
#define SCSN_V 4
#define SCSN_TABLE scsn_kernels_avx2
#define SCSN_NAME "avx2"
#else
#define SCSN_V 2
#define SCSN_TABLE scsn_kernels_plain
#define SCSN_NAME "plain"
#endif

/* The hot helpers are always inlined, so their vectors stay in registers. */
#define SCSN_HOT inline __attribute__((always_inline))

namespace {

constexpr int V = SCSN_V; /* lanes of one vector */
constexpr int NV = 4;     /* vectors a block: four accumulators in flight */
constexpr int R = V * NV; /* masses a block */

typedef double vd __attribute__((vector_size(V * 8)));
typedef long long vl __attribute__((vector_size(V * 8)));
typedef int32_t vi __attribute__((vector_size(V * 4)));
/* The same vector at any double's address.  Loads and stores go through
 * it rather than memcpy, so the compiler knows a store of doubles leaves
 * the pointers it holds alone and keeps them in registers. */
typedef double vdu __attribute__((vector_size(V * 8), aligned(8)));

SCSN_HOT vd ld(const double *p)
{
  return *(const vdu *)p;
}

SCSN_HOT void st(double *p, vd v)
{
  *(vdu *)p = v;
}

SCSN_HOT vd splat(double x)
{
#if SCSN_V == 8
  return vd{x, x, x, x, x, x, x, x};
#elif SCSN_V == 4
  return vd{x, x, x, x};
#else
  return vd{x, x};
#endif
}

/* acc + t with one rounding.  On AVX-512 processors half of a dense
 * block's sums go through the multiply-add units as t x 1 + acc: the
 * product is exact, so the single rounding gives the bits of the addition,
 * and the additions no longer wait for the adders alone. */
SCSN_HOT vd add_on_fma(vd acc, vd t)
{
#if SCSN_ISA == 2
  return _mm512_fmadd_pd(t, _mm512_set1_pd(1.0), acc);
#else
  return acc + t;
#endif
}

/* Lanes of a where the mask is set, of b elsewhere. */
SCSN_HOT vd sel(vl m, vd a, vd b)
{
  vl ai, bi;
  memcpy(&ai, &a, sizeof ai);
  memcpy(&bi, &b, sizeof bi);
  vl ri = (ai & m) | (bi & ~m);
  vd r;
  memcpy(&r, &ri, sizeof r);
  return r;
}

SCSN_HOT vl lane_mask(uint32_t bits)
{
  vl m = {};
  for (int l = 0; l < V; l++)
    m[l] = ((bits >> l) & 1u) ? -1 : 0;
  return m;
}

SCSN_HOT int32_t min32(int32_t a, int32_t b)
{
  return a < b ? a : b;
}

/* ---- The hammer ---- */

/* One application: count elements of shape times ky, from mass first on,
 * wrapping at len; the extended family lays into x2, x3 and x1. */
void hammer_apply(int32_t family, double *x1, double *x2, double *x3, const double *shape,
                  int32_t count, int32_t first, int32_t len, double ky)
{
  const vd vky = splat(ky);
  int32_t k = 0, m = first;
  while (k < count) {
    const int32_t n = min32(count - k, len - m);
    const double *s = shape + k;
    double *y1 = x1 + m, *y2 = x2 + m, *y3 = x3 + m;
    int32_t q = 0;
    for (; q + V <= n; q += V) {
      const vd e = vky * ld(s + q);
      if (family) {
        st(y2 + q, ld(y2 + q) + e);
        st(y3 + q, ld(y3 + q) + e);
      }
      st(y1 + q, ld(y1 + q) + e);
    }
    for (; q < n; q++) {
      const double e = ky * s[q];
      if (family) {
        y2[q] = y2[q] + e;
        y3[q] = y3[q] + e;
      }
      y1[q] = y1[q] + e;
    }
    k += n;
    m += n;
    if (m == len)
      m = 0;
  }
}

/* The masses the continuous hammer reaches, and their positions after each
 * application of the current block: lane l of row s holds mass first + s
 * (wrapping) as mass r0 + l saw it. */
struct Hammered {
  const double *x1;
  const double *hv;
  const double *ends; /* without the continuous hammer: x1's last R values, then its first R */
  int32_t first, count, len;
};

SCSN_HOT int32_t slot(const Hammered &h, int32_t j)
{
  int32_t s = j - h.first;
  if (s < 0)
    s += h.len;
  return s < h.count ? s : -1;
}

/* x1[j] as lane l sees it. */
SCSN_HOT double seen(const Hammered &h, int32_t j, int l)
{
  const int32_t s = slot(h, j);
  return s >= 0 ? h.hv[(size_t)s * R + l] : h.x1[j];
}

/* Whether any mass of [a, b) is hammered. */
SCSN_HOT bool touches(const Hammered &h, int32_t a, int32_t b)
{
  if (h.count <= 0 || a >= b)
    return false;
  if (h.count >= h.len)
    return true;
  const int32_t e = h.first + h.count;
  if (a < min32(e, h.len) && h.first < b)
    return true;
  return e > h.len && a < e - h.len;
}

/* ---- Springs ---- */

/* Dense rows over columns [j0, j1): every column, its coefficient lane by
 * lane.  Hammered columns read their positions lane by lane. */
template <bool Hit>
SCSN_HOT void dense_run(int32_t j0, int32_t j1, const double *ck, const Hammered &h, vd *acc, const vd *xr)
{
  /* Four accumulators in registers, each summing its lanes' rows. */
  vd a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3];
  const vd r0 = xr[0], r1 = xr[1], r2 = xr[2], r3 = xr[3];
  for (int32_t j = j0; j < j1; j++) {
    const double *c = ck + (size_t)j * R;
    vd x0, x1, x2, x3;
    if (Hit) {
      const double *hx = h.hv + (size_t)slot(h, j) * R;
      x0 = ld(hx);
      x1 = ld(hx + V);
      x2 = ld(hx + 2 * V);
      x3 = ld(hx + 3 * V);
    } else {
      x0 = x1 = x2 = x3 = splat(h.x1[j]);
    }
    a0 = add_on_fma(a0, ld(c) * (x0 - r0));
    a1 = a1 + ld(c + V) * (x1 - r1);
    a2 = add_on_fma(a2, ld(c + 2 * V) * (x2 - r2));
    a3 = a3 + ld(c + 3 * V) * (x3 - r3);
  }
  acc[0] = a0;
  acc[1] = a1;
  acc[2] = a2;
  acc[3] = a3;
}

void dense_block(int32_t len, const double *ck, const Hammered &h, vd *acc, const vd *xr)
{
  if (h.count <= 0) {
    dense_run<false>(0, len, ck, h, acc, xr);
  } else if (h.count >= len) {
    dense_run<true>(0, len, ck, h, acc, xr);
  } else {
    const int32_t e = h.first + h.count;
    if (e <= len) {
      dense_run<false>(0, h.first, ck, h, acc, xr);
      dense_run<true>(h.first, e, ck, h, acc, xr);
      dense_run<false>(e, len, ck, h, acc, xr);
    } else {
      dense_run<true>(0, e - len, ck, h, acc, xr);
      dense_run<false>(e - len, h.first, ck, h, acc, xr);
      dense_run<true>(h.first, len, ck, h, acc, xr);
    }
  }
}

/* The positions that one term reads, lane by lane. */
SCSN_HOT void term_positions(const scsn_term &t, const int32_t *cols, int32_t r0, const Hammered &h,
                           vd *xj)
{
  switch (t.kind) {
  case SCSN_TERM_BCAST: {
    const int32_t s = slot(h, t.arg);
    if (s < 0) {
      const vd b = splat(h.x1[t.arg]);
      _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
        xj[q] = b;
    } else {
      _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
        xj[q] = ld(h.hv + (size_t)s * R + q * V);
    }
    break;
  }
  case SCSN_TERM_OFFSET: {
    const int32_t base = r0 + t.arg;
    if (!touches(h, base, base + R)) {
      _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
        xj[q] = ld(h.x1 + base + q * V);
    } else {
      _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
        for (int l = 0; l < V; l++)
          xj[q][l] = seen(h, base + q * V + l, q * V + l);
    }
    break;
  }
  case SCSN_TERM_WRAP: {
    int32_t base = r0 + t.arg;
    if (base >= h.len)
      base -= h.len;
    if (h.count <= 0) {
      /* Whole vectors: from x1, or where the run wraps round from the
       * ends of x1 laid side by side before the step. */
      const double *src = base + R <= h.len ? h.x1 + base : h.ends + (base - (h.len - R));
      _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
        xj[q] = ld(src + q * V);
      break;
    }
    _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
      for (int l = 0; l < V; l++) {
        int32_t j = base + q * V + l;
        if (j >= h.len)
          j -= h.len;
        xj[q][l] = seen(h, j, q * V + l);
      }
    break;
  }
  default: {
    const int32_t *cl = cols + t.arg;
    if (h.count <= 0) {
      _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
        for (int l = 0; l < V; l++)
          xj[q][l] = h.x1[cl[q * V + l]];
    } else {
      _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
        for (int l = 0; l < V; l++)
          xj[q][l] = seen(h, cl[q * V + l], q * V + l);
    }
    break;
  }
  }
}

/* Sparse rows: the block's terms in order.  Dense family: coefficient x
 * (x_j - x_i); extended family: (x_j - x_i) x k_f. */
template <int Family>
SCSN_HOT void sparse_block(const scsn_block &b, const scsn_plan *pl, const double *ck, double kf,
                  const Hammered &h, vd *acc, const vd *xr)
{
  const scsn_term *terms = pl->terms + b.term0;
  const uint32_t full = b.lanes == 32 ? 0xffffffffu : ((1u << b.lanes) - 1u);
  const vd vkf = splat(kf);
  for (int32_t n = 0; n < b.nterms; n++) {
    const scsn_term &t = terms[n];
    vd xj[NV] = {};
    term_positions(t, pl->cols, b.r0, h, xj);
    vd term[NV];
    _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++) {
      if (Family == 0)
        term[q] = ld(ck + (size_t)n * R + q * V) * (xj[q] - xr[q]);
      else
        term[q] = (xj[q] - xr[q]) * vkf;
    }
    if ((t.mask & full) == full) {
      _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
        acc[q] = acc[q] + term[q];
    } else {
      _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
        acc[q] = sel(lane_mask(t.mask >> (q * V)), acc[q] + term[q], acc[q]);
    }
  }
}

/* A dense row summed as the straightforward loop does: zero stiffnesses
 * skipped.  Used for the lanes where the blocked sum, which takes them in,
 * came out not a number. */
double exact_row(const double *frow, double kf, const Hammered &h, int l, int32_t len, double xi)
{
  double a = 0.0;
  for (int32_t j = 0; j < len; j++) {
    if (frow[j] != 0.0)
      a = a + frow[j] * kf * (seen(h, j, l) - xi);
  }
  return a;
}

/* ---- Velocities and positions of one block ---- */

SCSN_HOT double ext_at(const double *ext, int32_t k, int32_t len)
{
  return ext[k >= len ? k - len : k];
}

/* How a block moves its history on.  MOVE: its own x2 into x3 and x1 into
 * x2 (a mass reads only its own x2, and nothing changes x1 or x2 of this
 * block any more once the hammer's later applications add +-0).  TURN: the
 * new positions also into x3, whose array becomes x1 after the step (x1's
 * becomes x2, x2's x3).  KEEP: nothing; the step copies afterwards. */
enum { HISTORY_KEEP = 0, HISTORY_MOVE = 1, HISTORY_TURN = 2 };

SCSN_HOT void block_tail_full(const scsn_step_args *a, int32_t r0, const vd *acc, const vd *o1,
                              const vd *o2, int history)
{
  const int32_t len = a->plan->len;
  const double *ew = a->ewin, *ext = a->ext, *m = a->m, *c = a->c, *d = a->d;
  double *v = a->v, *x0 = a->x0;
  const vd kd = splat(a->kd), kc = splat(a->kc), km = splat(a->km);
  _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++) {
    const int32_t r = r0 + q * V;
    const int32_t e = a->exti + r; /* slot of mass r in the ring, before wrapping */
    vd ex;
    if (e + V <= len)
      ex = ld(ext + e);
    else if (e >= len)
      ex = ld(ext + e - len);
    else
      for (int l = 0; l < V; l++)
        ex[l] = ext_at(ext, e + l, len);
    vd vv = ld(v + r);
    vv = vv + ld(ew + r) * ex;
    vv = vv + ((acc[q] + ld(d + r) * kd * (o1[q] - o2[q])) - ld(c + r) * kc * o1[q]) /
                  (ld(m + r) * km);
    st(v + r, vv);
    const vd nx = ld(x0 + r) + vv;
    st(x0 + r, nx);
    if (history == HISTORY_MOVE) {
      st(a->x3 + r, o2[q]);
      st(a->x2 + r, o1[q]);
    } else if (history == HISTORY_TURN) {
      st(a->x3 + r, nx);
    }
  }
}

/* The last block, lane by lane. */
void block_tail_part(const scsn_step_args *a, int32_t r0, int32_t lanes, const double *acc,
                     const double *own1, const double *own2, int history)
{
  const int32_t len = a->plan->len;
  const double *ew = a->ewin, *ext = a->ext, *m = a->m, *c = a->c, *d = a->d;
  double *v = a->v, *x0 = a->x0;
  for (int32_t l = 0; l < lanes; l++) {
    const int32_t r = r0 + l;
    double vv = v[r] + ew[r] * ext_at(ext, a->exti + r, len);
    vv = vv + (acc[l] + d[r] * a->kd * (own1[l] - own2[l]) - c[r] * a->kc * own1[l]) /
                  (m[r] * a->km);
    v[r] = vv;
    x0[r] = x0[r] + vv;
    if (history == HISTORY_MOVE) {
      a->x3[r] = own2[l];
      a->x2[r] = own1[l];
    } else if (history == HISTORY_TURN) {
      a->x3[r] = x0[r];
    }
  }
}

/* ---- One update step ---- */

/* One block the general way: a continuous hammer, a block shorter than
 * the plan's lanes, or a dense block whose blocked sum came out not a
 * number. */
template <int Family>
__attribute__((noinline)) void block_general(const scsn_step_args *a, const scsn_block &b, Hammered &h,
                                             int32_t reach, int history)
{
  const scsn_plan *pl = a->plan;
  const int32_t len = pl->len;
  double *x1 = a->x1, *x2 = a->x2;
  const bool full = b.lanes == R;
  double own1[R], own2[R];
  vd o1[NV], o2[NV];
  if (reach > 0) {
    /* This block's applications, one per mass, in order; after each, the
     * hammered positions as that mass sees them. */
    double *hv = pl->hv;
    for (int32_t l = 0; l < b.lanes; l++) {
      hammer_apply(Family, x1, x2, a->x3, a->shape, a->count, a->first, len, a->ky);
      int32_t mass = a->first;
      for (int32_t s = 0; s < reach; s++) {
        hv[(size_t)s * R + l] = x1[mass];
        if (++mass == len)
          mass = 0;
      }
      own1[l] = x1[b.r0 + l];
      own2[l] = x2[b.r0 + l];
    }
    h.count = reach;
  } else if (!full) {
    for (int32_t l = 0; l < b.lanes; l++) {
      own1[l] = x1[b.r0 + l];
      own2[l] = x2[b.r0 + l];
    }
  }
  if (full && reach == 0) {
    _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++) {
      o1[q] = ld(x1 + b.r0 + q * V);
      o2[q] = ld(x2 + b.r0 + q * V);
    }
  } else {
    for (int32_t l = b.lanes; l < R; l++)
      own1[l] = own2[l] = 0.0;
    _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++) {
      o1[q] = ld(own1 + q * V);
      o2[q] = ld(own2 + q * V);
    }
  }

  vd acc[NV];
  _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
    acc[q] = vd{};
  const double *ck = Family == 0 ? pl->coefk + b.coef0 : nullptr;
  if (Family == 0 && b.mode == SCSN_BLOCK_DENSE)
    dense_block(len, ck, h, acc, o1);
  else
    sparse_block<Family>(b, pl, ck, a->kf, h, acc, o1);

  bool spill = !full;
  if (Family == 0 && b.mode == SCSN_BLOCK_DENSE) {
    vl bad = {};
    _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
      bad |= acc[q] != acc[q];
    for (int l = 0; l < V; l++)
      spill = spill || bad[l] != 0;
  }
  if (!spill) {
    block_tail_full(a, b.r0, acc, o1, o2, history);
    return;
  }
  double accs[R];
  _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++) {
    st(accs + q * V, acc[q]);
    st(own1 + q * V, o1[q]);
    st(own2 + q * V, o2[q]);
  }
  if (Family == 0 && b.mode == SCSN_BLOCK_DENSE) {
    /* Taking the zero stiffnesses in can change a sum only by making it
     * not a number (0 x inf, 0 x NaN); such rows are summed again the
     * straightforward way. */
    for (int32_t l = 0; l < b.lanes; l++) {
      if (accs[l] != accs[l])
        accs[l] = exact_row(a->f + (size_t)(b.r0 + l) * (size_t)len, a->kf, h, l, len, own1[l]);
    }
  }
  if (full) {
    vd va[NV];
    _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
      va[q] = ld(accs + q * V);
    block_tail_full(a, b.r0, va, o1, o2, history);
  } else {
    block_tail_part(a, b.r0, b.lanes, accs, own1, own2, history);
  }
}

/* Everything a whole block needs without a continuous hammer, in locals:
 * x1 does not change during such a step, and each block writes only its
 * own masses. */
struct Quiet {
  const double *x1, *ends, *m, *c, *d, *ew, *ext;
  double *x0, *x2, *x3, *v;
  const scsn_term *terms;
  const int32_t *cols;
  const double *coefk;
  double kf, kd, kc, km;
  int32_t len, exti;
};

/* The velocity and position of the V masses from k on, given their
 * springs' sum and their x1 and x2, and their history moved on (Turn: the
 * new positions into x3 as well; else x2 into x3 and x1 into x2); ex
 * points at their forces. */
template <bool Turn>
SCSN_HOT void advance(int32_t k, vd acc, vd o1, vd o2, const double *__restrict m, const double *__restrict c,
                      const double *__restrict d, const double *__restrict ew, const double *__restrict ex,
                      double *__restrict v, double *__restrict x0, double *__restrict x2, double *__restrict x3,
                      vd kd, vd kc, vd km)
{
  vd vv = ld(v + k);
  vv = vv + ld(ew + k) * ld(ex);
  vv = vv + ((acc + ld(d + k) * kd * (o1 - o2)) - ld(c + k) * kc * o1) / (ld(m + k) * km);
  st(v + k, vv);
  const vd nx = ld(x0 + k) + vv;
  st(x0 + k, nx);
  if (Turn) {
    st(x3 + k, nx);
  } else {
    st(x3 + k, o2);
    st(x2 + k, o1);
  }
}

/* A whole block without a continuous hammer.  Gives false, having written
 * nothing, when a dense block's sum came out not a number (the general
 * way sums those rows again). */
template <int Family, bool Turn>
SCSN_HOT bool block_quiet(const Quiet &Q, const scsn_block &b)
{
  const double *__restrict x1 = Q.x1;
  const int32_t r0 = b.r0, len = Q.len;
  /* x2 of the block is read only at the end (it is this block's alone):
   * fewer vectors live through the springs. */
  vd o1[NV], acc[NV];
  _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++) {
    o1[q] = ld(x1 + r0 + q * V);
    acc[q] = vd{};
  }
  if (Family == 0 && b.mode == SCSN_BLOCK_DENSE) {
    Hammered h;
    h.x1 = x1;
    h.hv = nullptr;
    h.ends = nullptr;
    h.first = 0;
    h.count = 0;
    h.len = len;
    dense_run<false>(0, len, Q.coefk + b.coef0, h, acc, o1);
    vl bad = {};
    _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
      bad |= acc[q] != acc[q];
    for (int l = 0; l < V; l++)
      if (bad[l] != 0)
        return false;
  } else {
    const scsn_term *terms = Q.terms + b.term0;
    const double *ck = Family == 0 ? Q.coefk + b.coef0 : nullptr;
    const vd vkf = splat(Q.kf);
    for (int32_t n = 0; n < b.nterms; n++) {
      const scsn_term t = terms[n];
      vd xj[NV] = {};
      if (t.kind == SCSN_TERM_OFFSET || t.kind == SCSN_TERM_WRAP) {
        int32_t base = r0 + t.arg;
        const double *src;
        if (t.kind == SCSN_TERM_OFFSET) {
          src = x1 + base;
        } else {
          if (base >= len)
            base -= len;
          src = base + R <= len ? x1 + base : Q.ends + (base - (len - R));
        }
        _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
          xj[q] = ld(src + q * V);
      } else if (t.kind == SCSN_TERM_BCAST) {
        const vd x = splat(x1[t.arg]);
        _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
          xj[q] = x;
      } else {
        const int32_t *cl = Q.cols + t.arg;
        _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
          for (int l = 0; l < V; l++)
            xj[q][l] = x1[cl[q * V + l]];
      }
      vd term[NV];
      _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++) {
        if (Family == 0)
          term[q] = ld(ck + (size_t)n * R + q * V) * (xj[q] - o1[q]);
        else
          term[q] = (xj[q] - o1[q]) * vkf;
      }
      if (t.mask == 0xffffffffu >> (32 - R)) {
        _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
          acc[q] = acc[q] + term[q];
      } else {
        _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
          acc[q] = sel(lane_mask(t.mask >> (q * V)), acc[q] + term[q], acc[q]);
      }
    }
  }

  /* Velocities and positions, the history moved on.  Every pointer starts
   * at the block, so the unrolled vectors address by constant offsets and
   * the pointers stay in registers. */
  const double *__restrict m = Q.m + r0, *__restrict c = Q.c + r0, *__restrict d = Q.d + r0,
                           *__restrict ew = Q.ew + r0;
  double *__restrict v = Q.v + r0, *__restrict x0 = Q.x0 + r0, *__restrict x2 = Q.x2 + r0,
                     *__restrict x3 = Q.x3 + r0;
  int32_t e = Q.exti + r0; /* slot of mass r0 in the ring, before wrapping */
  if (e >= len)
    e -= len;
  const double *ex = Q.ext + e;
  double exw[R];
  if (e + R > len) {
    for (int l = 0; l < R; l++)
      exw[l] = ext_at(Q.ext, e + l, len);
    ex = exw;
  }
  const vd kd = splat(Q.kd), kc = splat(Q.kc), km = splat(Q.km);
  _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++) {
    const int k = q * V;
    advance<Turn>(k, acc[q], o1[q], ld(x2 + k), m, c, d, ew, ex + k, v, x0, x2, x3, kd, kc, km);
  }
  return true;
}

/* x1 of block b takes x0. */
SCSN_HOT void commit_block(const scsn_block &b, double *x1, const double *x0)
{
  if (b.lanes == R) {
    _Pragma("GCC unroll 4") for (int q = 0; q < NV; q++)
      st(x1 + b.r0 + q * V, ld(x0 + b.r0 + q * V));
  } else {
    memcpy(x1 + b.r0, x0 + b.r0, (size_t)b.lanes * sizeof(double));
  }
}

/* ---- A plain ring ---- */

/* A ring whose every mass is joined to its two neighbours alone needs no
 * blocks and no terms: one loop over the masses, each computed as a lane
 * of a block computes it (its two springs summed from +0, which gives the
 * same bits in either order). */

/* Mass i, its neighbours p and q, its force ex. */
SCSN_HOT void ring_mass(const scsn_step_args *a, int32_t i, int32_t p, int32_t q, double ex, bool turn)
{
  const double *x1 = a->x1;
  const double o1 = x1[i], o2 = a->x2[i];
  double acc = 0.0;
  acc = acc + (x1[p] - o1) * a->kf;
  acc = acc + (x1[q] - o1) * a->kf;
  double vv = a->v[i] + a->ewin[i] * ex;
  vv = vv + ((acc + a->d[i] * a->kd * (o1 - o2)) - a->c[i] * a->kc * o1) / (a->m[i] * a->km);
  a->v[i] = vv;
  const double nx = a->x0[i] + vv;
  a->x0[i] = nx;
  if (turn) {
    a->x3[i] = nx;
  } else {
    a->x3[i] = o2;
    a->x2[i] = o1;
  }
}

/* Masses [from, to), none at the ring's ends; mass from + k's force is ex[k]. */
template <bool Turn>
SCSN_HOT void ring_run(const scsn_step_args *a, int32_t from, int32_t to, const double *__restrict ex)
{
  const double *__restrict x1 = a->x1;
  const double *__restrict m = a->m, *__restrict c = a->c, *__restrict d = a->d, *__restrict ew = a->ewin;
  double *__restrict v = a->v, *__restrict x0 = a->x0, *__restrict x2 = a->x2, *__restrict x3 = a->x3;
  const vd kf = splat(a->kf), kd = splat(a->kd), kc = splat(a->kc), km = splat(a->km);
  int32_t i = from;
  /* The arrays' vectors start where x1's are aligned (all are carved
   * from one block): no load or store but the neighbours' and the
   * force's straddles two cache lines. */
  for (; i < to && ((uintptr_t)(x1 + i) & (sizeof(vd) - 1)) != 0; i++)
    ring_mass(a, i, i - 1, i + 1, ex[i - from], Turn);
  for (; i + V <= to; i += V) {
    const vd o1 = ld(x1 + i), o2 = ld(x2 + i);
    vd acc = vd{};
    acc = acc + (ld(x1 + i - 1) - o1) * kf;
    acc = acc + (ld(x1 + i + 1) - o1) * kf;
    advance<Turn>(i, acc, o1, o2, m, c, d, ew, ex + (i - from), v, x0, x2, x3, kd, kc, km);
  }
  for (; i < to; i++)
    ring_mass(a, i, i - 1, i + 1, ex[i - from], Turn);
}

/* One step of a plain ring without a continuous hammer (x1 stays as it
 * is for the whole step).  Mass i's force is slot exti + i of the force
 * ring, which wraps round from mass len - exti on. */
template <bool Turn>
void ring_step(const scsn_step_args *a)
{
  const int32_t len = a->plan->len, exti = a->exti;
  const double *ext = a->ext;
  ring_mass(a, 0, 1, len - 1, ext_at(ext, exti, len), Turn);
  int32_t wrap = len - exti;
  wrap = wrap < 1 ? 1 : wrap > len - 1 ? len - 1 : wrap;
  if (wrap > 1)
    ring_run<Turn>(a, 1, wrap, ext + exti + 1);
  if (wrap < len - 1)
    ring_run<Turn>(a, wrap, len - 1, ext + (wrap + exti - len));
  ring_mass(a, len - 1, 0, len - 2, ext_at(ext, exti + len - 1, len), Turn);
  if (!Turn)
    memcpy(a->x1, a->x0, (size_t)len * sizeof(double));
}

template <int Family>
int step_family(const scsn_step_args *a)
{
  const scsn_plan *pl = a->plan;
  const int32_t len = pl->len;
  double *x1 = a->x1, *x2 = a->x2;
  const bool strikes = a->count > 0;

  /* With every application adding +-0, the first one is the last that can
   * change a bit (it may turn -0 into +0 or quiet a signalling NaN). */
  if (strikes && !a->continuous)
    hammer_apply(Family, x1, x2, a->x3, a->shape, a->count, a->first, len, a->ky);

  const int32_t reach = (strikes && a->continuous) ? min32(a->count, len) : 0;
  Hammered h;
  h.x1 = x1;
  h.hv = pl->hv;
  h.ends = nullptr;
  h.first = a->first;
  h.len = len;
  h.count = 0;

  const size_t bytes = (size_t)len * sizeof(double);
  if (reach > 0) {
    /* The hammer changes x1 as the masses go: every block the general
     * way, the history moved on at the end. */
    for (int32_t bi = 0; bi < pl->nblocks; bi++)
      block_general<Family>(a, pl->blocks[bi], h, reach, HISTORY_KEEP);
    memcpy(a->x3, x2, bytes);
    memcpy(x2, x1, bytes);
    memcpy(x1, a->x0, bytes);
    return 0;
  }

  if (Family == 1 && pl->ring) {
    if (a->may_turn) {
      ring_step<true>(a);
      return 1;
    }
    ring_step<false>(a);
    return 0;
  }

  /* x1 stays as it is now for the whole step: the runs that wrap round
   * read its ends from here. */
  double ends[2 * R];
  if (pl->wraps) {
    memcpy(ends, x1 + len - R, R * sizeof(double));
    memcpy(ends + R, x1, R * sizeof(double));
  }
  h.ends = ends;
  Quiet Q;
  Q.x1 = x1;
  Q.ends = ends;
  Q.m = a->m;
  Q.c = a->c;
  Q.d = a->d;
  Q.ew = a->ewin;
  Q.ext = a->ext;
  Q.x0 = a->x0;
  Q.x2 = x2;
  Q.x3 = a->x3;
  Q.v = a->v;
  Q.terms = pl->terms;
  Q.cols = pl->cols;
  Q.coefk = pl->coefk;
  Q.kf = a->kf;
  Q.kd = a->kd;
  Q.kc = a->kc;
  Q.km = a->km;
  Q.len = len;
  Q.exti = a->exti;

  const scsn_block *blocks = pl->blocks;
  if (a->may_turn) {
    /* No copies: the new positions go into x3's array, and the caller
     * hands the three arrays round. */
    for (int32_t bi = 0; bi < pl->nblocks; bi++) {
      const scsn_block &b = blocks[bi];
      if (b.lanes != R || !block_quiet<Family, true>(Q, b))
        block_general<Family>(a, b, h, 0, HISTORY_TURN);
    }
    return 1;
  }
  /* Each block moves its own history on (a mass reads only its own x2),
   * and x1 of the blocks that no later block reads takes x0 as soon as
   * the last block that reads it is done. */
  int32_t done = 0; /* blocks whose x1 has taken x0 */
  for (int32_t bi = 0; bi < pl->nblocks; bi++) {
    const scsn_block &b = blocks[bi];
    if (b.lanes != R || !block_quiet<Family, false>(Q, b))
      block_general<Family>(a, b, h, 0, HISTORY_MOVE);
    while (done <= bi && blocks[done].reader <= bi) {
      commit_block(blocks[done], x1, a->x0);
      done++;
    }
  }
  for (; done < pl->nblocks; done++)
    commit_block(blocks[done], x1, a->x0);
  return 0;
}

int step(const scsn_step_args *a)
{
  if (a->plan->family == 0)
    return step_family<0>(a);
  return step_family<1>(a);
}

/* ---- Output table ---- */

void output(double *out, const double *x1, const double *x2, const double *x3, int32_t len, double t)
{
  const vd vt = splat(t), h = splat(0.5);
  int32_t i = 0;
  for (; i + V <= len; i += V) {
    const vd a = ld(x1 + i), b = ld(x2 + i), c = ld(x3 + i);
    st(out + i, a + vt * (h * b - h * c + vt * (h * b + h * c - a)));
  }
  for (; i < len; i++)
    out[i] = x1[i] + t * (0.5 * x2[i] - 0.5 * x3[i] + t * (0.5 * x2[i] + 0.5 * x3[i] - x1[i]));
}

/* ---- Scanner ---- */

constexpr int CHUNK = 64;

/* base[idx[l]] for the V lanes, where the processor has gather instructions. */
#if SCSN_ISA == 2
constexpr bool GATHERS = true;
SCSN_HOT vd gather(const double *base, const int32_t *idx)
{
  return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), (__mmask8)0xff, _mm256_loadu_si256((const __m256i *)idx),
                                  base, 8);
}
#elif SCSN_ISA == 1
constexpr bool GATHERS = true;
SCSN_HOT vd gather(const double *base, const int32_t *idx)
{
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, _mm_loadu_si128((const __m128i *)idx), all, 8);
}
#else
constexpr bool GATHERS = false;
SCSN_HOT vd gather(const double *, const int32_t *)
{
  return vd{};
}
#endif

/* P[idx[l] - 1 .. idx[l] + 2] for the V lanes, as four vectors of the
 * lanes' first, second, third and fourth points.  On AVX2 processors four
 * unaligned loads and a transpose cost less than four gathers; the values
 * are the same. */
#if SCSN_ISA == 1
constexpr bool ROWS_OF_FOUR = true;
SCSN_HOT void rows4(const double *P, const int32_t *idx, vd &p1, vd &p2, vd &p3, vd &p4)
{
  const __m256d r0 = _mm256_loadu_pd(P + idx[0] - 1), r1 = _mm256_loadu_pd(P + idx[1] - 1);
  const __m256d r2 = _mm256_loadu_pd(P + idx[2] - 1), r3 = _mm256_loadu_pd(P + idx[3] - 1);
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  p1 = (vd)_mm256_permute2f128_pd(t0, t2, 0x20);
  p3 = (vd)_mm256_permute2f128_pd(t0, t2, 0x31);
  p2 = (vd)_mm256_permute2f128_pd(t1, t3, 0x20);
  p4 = (vd)_mm256_permute2f128_pd(t1, t3, 0x31);
}
#else
constexpr bool ROWS_OF_FOUR = false;
SCSN_HOT void rows4(const double *, const int32_t *, vd &, vd &, vd &, vd &) {}
#endif

/* The position of mass k at fraction u, as the straightforward scan has it. */
SCSN_HOT double position(const scsn_scan_args *a, int32_t k)
{
  const double u = a->u;
  return a->x1[k] + u * (0.5 * (a->x2[k] - a->x3[k]) + u * (0.5 * (a->x2[k] + a->x3[k]) - a->x1[k]));
}

/* One step of the phase: each follows from the one before. */
SCSN_HOT double phase_step(double phs, double inc, double ftlen)
{
  phs = phs + inc;
  if (__builtin_expect(phs >= ftlen, 0))
    phs = phs - ftlen;
  return phs;
}

/* The positions of count masses from mass first on, at fraction u, into P,
 * in vectors, with the phases of the first n0 samples woven in: the phase
 * is a chain of dependent additions, and the positions' arithmetic fills
 * the time it waits. */
double positions_run(const scsn_scan_args *a, int32_t first, int32_t count, double *__restrict P,
                     double *__restrict phv, int32_t n0, double phs)
{
  const double *__restrict x1 = a->x1 + first;
  const double *__restrict x2 = a->x2 + first;
  const double *__restrict x3 = a->x3 + first;
  const double inc = a->inc, ftlen = (double)a->tlen;
  const vd u = splat(a->u), h = splat(0.5);
  int32_t k = 0, i = 0;
  for (; k + V <= count; k += V) {
    const vd p1 = ld(x1 + k), p2 = ld(x2 + k), p3 = ld(x3 + k);
    st(P + k, p1 + u * (h * (p2 - p3) + u * (h * (p2 + p3) - p1)));
    for (int r = 0; r < 2 && i < n0; r++, i++) {
      phv[i] = phs;
      phs = phase_step(phs, inc, ftlen);
    }
  }
  for (; k < count; k++)
    P[k] = position(a, first + k);
  for (; i < n0; i++) {
    phv[i] = phs;
    phs = phase_step(phs, inc, ftlen);
  }
  return phs;
}

/* Points lo to hi of a trajectory of consecutive masses into P (the
 * points past its end, its guards, one by one), with the first n0 phases
 * woven in; gives the phase after them. */
double run_points(const scsn_scan_args *a, double *P, int32_t lo, int32_t hi, double *phv, int32_t n0,
                  double phs)
{
  const int32_t *t = a->t;
  if (lo < 0)
    P[-1] = position(a, t[-1]);
  const int32_t k0 = lo < 0 ? 0 : lo, k1 = hi < a->tlen - 1 ? hi : a->tlen - 1;
  phs = positions_run(a, t[0] + k0, k1 >= k0 ? k1 - k0 + 1 : 0, P + k0, phv, n0, phs);
  for (int32_t q = a->tlen > k0 ? a->tlen : k0; q <= hi; q++)
    P[q] = position(a, t[q]);
  return phs;
}

/* The first chunk's phases are given (first, with phs the phase after
 * them); later chunks find their own. */
template <int Order, bool ByMass>
void scan_samples(const scsn_scan_args *a, const double *P, const double *first, double phs)
{
  const int32_t *t = a->t;
  const double inc = a->inc, ftlen = (double)a->tlen;
  const vd amp = splat(a->amp), half = splat(0.5);
  const vd third = splat(-1.0 / 3.0), msixth = splat(-1.0 / 6.0), sixth = splat(1.0 / 6.0);
  for (int32_t s0 = 0; s0 < a->n; s0 += CHUNK) {
    const int32_t cn = min32(CHUNK, a->n - s0);
    double xs[CHUNK], y1[CHUNK], y2[CHUNK], y3[CHUNK], y4[CHUNK], own[CHUNK];
    int32_t phi[CHUNK];
    const double *phv = first;
    if (s0 > 0) {
      for (int32_t i = 0; i < cn; i++) {
        own[i] = phs;
        phs = phase_step(phs, inc, ftlen);
      }
      phv = own;
    }
    /* Their whole parts and fractions, a vector at a time: the same
     * truncation toward zero and the same subtraction. */
    int32_t g = 0;
    for (; g + V <= cn; g += V) {
      const vd p = ld(phv + g);
      const vi w = __builtin_convertvector(p, vi);
      st(xs + g, p - __builtin_convertvector(w, vd));
      memcpy(phi + g, &w, sizeof w);
    }
    for (; g < cn; g++) {
      phi[g] = (int32_t)phv[g];
      xs[g] = phv[g] - (double)phi[g];
    }
    /* Points read one by one into the y arrays would come back through
     * vector loads the stores cannot be forwarded to; where the processor
     * gathers, the points go straight into vectors (on AVX2 processors,
     * for the cubics, by rows of four consecutive points instead). */
    constexpr bool ROWS = ROWS_OF_FOUR && !ByMass && Order >= 3;
    const int32_t gathered = GATHERS && !ByMass ? cn - cn % V : 0;
    for (int32_t i = gathered; i < cn; i++) {
      const int32_t ph = phi[i];
      const int32_t *tp = t + ph;
      const double *pp = P + ph;
      if (Order >= 3)
        y1[i] = ByMass ? P[tp[-1]] : pp[-1];
      y2[i] = ByMass ? P[tp[0]] : pp[0];
      if (Order >= 2)
        y3[i] = ByMass ? P[tp[1]] : pp[1];
      if (Order >= 4)
        y4[i] = ByMass ? P[tp[2]] : pp[2];
    }
    double *out = a->out + s0;
    int32_t i = 0;
    for (; i + V <= cn; i += V) {
      vd p1g = {}, p2g = {}, p3g = {}, p4g = {};
      if (ROWS && i < gathered) {
        rows4(P, phi + i, p1g, p2g, p3g, p4g);
      } else if (i < gathered) {
        p2g = gather(P, phi + i);
        if (Order >= 3)
          p1g = gather(P - 1, phi + i);
        if (Order >= 2)
          p3g = gather(P + 1, phi + i);
        if (Order >= 4)
          p4g = gather(P + 2, phi + i);
      }
      const bool g = i < gathered;
      const vd x = ld(xs + i), p2 = g ? p2g : ld(y2 + i);
      vd y;
      if (Order == 1) {
        y = p2;
      } else if (Order == 2) {
        const vd p3 = g ? p3g : ld(y3 + i);
        y = p2 + x * (p3 - p2);
      } else if (Order == 3) {
        const vd p1 = g ? p1g : ld(y1 + i), p3 = g ? p3g : ld(y3 + i);
        y = p2 + x * (half * (p3 - p1) + x * (half * (p1 + p3) - p2));
      } else {
        const vd p1 = g ? p1g : ld(y1 + i), p3 = g ? p3g : ld(y3 + i), p4 = g ? p4g : ld(y4 + i);
        const vd c1 = p3 - half * p2 + third * p1 + msixth * p4;
        const vd c2 = half * (p1 + p3) - p2;
        const vd c3 = msixth * p1 + half * p2 - half * p3 + sixth * p4;
        y = p2 + x * (c1 + x * (c2 + x * c3));
      }
      st(out + i, amp * y);
    }
    for (; i < cn; i++) {
      const double x = xs[i];
      double y;
      if (Order == 1) {
        y = y2[i];
      } else if (Order == 2) {
        y = y2[i] + x * (y3[i] - y2[i]);
      } else if (Order == 3) {
        y = y2[i] + x * (0.5 * (y3[i] - y1[i]) + x * (0.5 * (y1[i] + y3[i]) - y2[i]));
      } else {
        const double c1 = y3[i] - 0.5 * y2[i] + (-1.0 / 3.0) * y1[i] + (-1.0 / 6.0) * y4[i];
        const double c2 = 0.5 * (y1[i] + y3[i]) - y2[i];
        const double c3 =
            (-1.0 / 6.0) * y1[i] + 0.5 * y2[i] - 0.5 * y3[i] + (1.0 / 6.0) * y4[i];
        y = y2[i] + x * (c1 + x * (c2 + x * c3));
      }
      out[i] = a->amp * y;
    }
  }
  *a->phs = phs;
}

template <bool ByMass>
void scan_order(const scsn_scan_args *a, const double *P, const double *first, double phs)
{
  switch (a->order) {
  case 1:
    scan_samples<1, ByMass>(a, P, first, phs);
    break;
  case 2:
    scan_samples<2, ByMass>(a, P, first, phs);
    break;
  case 3:
    scan_samples<3, ByMass>(a, P, first, phs);
    break;
  default:
    scan_samples<4, ByMass>(a, P, first, phs);
    break;
  }
}

void scan(const scsn_scan_args *a)
{
  /* u is fixed for the whole period, so a position is found once and each
   * sample only picks and blends: by mass, or by trajectory point where
   * the trajectory is the shorter. */
  double first[CHUNK];
  const int32_t n0 = min32(CHUNK, a->n);
  if (a->by_mass) {
    const double phs = positions_run(a, 0, a->len, a->pm, first, n0, *a->phs);
    scan_order<true>(a, a->pm, first, phs);
    return;
  }
  if (a->run && a->n <= CHUNK) {
    /* Consecutive masses, and every phase of the period known first: only
     * the points the period reads are found, those between its first and
     * last phase (unless the phase wraps round), in vectors. */
    double *P = a->pt + 1; /* points -1 to tlen + 2 */
    const double ftlen = (double)a->tlen, phs0 = *a->phs;
    const int32_t guard = a->order >= 3 ? -1 : 0; /* orders 1 and 2 have no guard before */
    if (n0 > 0 && phs0 >= 0.0 && phs0 + (double)n0 * a->inc < ftlen - 1.0) {
      /* The phase stays well short of the end: the points it reads are
       * known before its phases are (from its first to a point past the
       * sum of its steps, which rounding cannot pass), so they are found
       * with the phases woven in, and the phases' chain of additions no
       * longer waits alone. */
      const int32_t lo = (int32_t)phs0 - 1 < guard ? guard : (int32_t)phs0 - 1;
      int32_t hi = (int32_t)(phs0 + (double)(n0 - 1) * a->inc) + 3;
      hi = hi > a->tlen + 2 ? a->tlen + 2 : hi;
      const double phs = run_points(a, P, lo, hi, first, n0, phs0);
      /* The points the phases read after all, should rounding have gone
       * further than allowed for. */
      const int32_t need = (int32_t)first[n0 - 1] + 2 < a->tlen + 2 ? (int32_t)first[n0 - 1] + 2 : a->tlen + 2;
      for (int32_t q = hi + 1; q <= need; q++)
        P[q] = position(a, a->t[q]);
      scan_order<false>(a, P, first, phs);
      return;
    }
    double phs = phs0;
    bool wraps = false;
    for (int32_t i = 0; i < n0; i++) {
      first[i] = phs;
      phs = phs + a->inc;
      if (__builtin_expect(phs >= ftlen, 0)) {
        phs = phs - ftlen;
        wraps = true;
      }
    }
    int32_t lo = guard, hi = a->tlen + 2;
    if (!wraps && n0 > 0) {
      lo = (int32_t)first[0] - 1;
      hi = (int32_t)first[n0 - 1] + 2;
      lo = lo < guard ? guard : lo;
      hi = hi > a->tlen + 2 ? a->tlen + 2 : hi;
    }
    run_points(a, P, lo, hi, first, 0, 0.0);
    scan_order<false>(a, P, first, phs);
    return;
  }
  if (a->run) {
    /* Consecutive masses: the points are found in vectors, the guards on
     * their own. */
    const int32_t *t = a->t;
    double *P = a->pt + 1; /* points -1 to tlen + 2 */
    const double phs = positions_run(a, t[0], a->tlen, P, first, n0, *a->phs);
    P[-1] = a->order >= 3 ? position(a, t[-1]) : 0.0;
    for (int32_t q = a->tlen; q <= a->tlen + 2; q++)
      P[q] = position(a, t[q]);
    scan_order<false>(a, P, first, phs);
    return;
  }
  const int32_t *t = a->t;
  double *P = a->pt + 1; /* points -1 to tlen + 2 */
  const int32_t lo = a->order >= 3 ? -1 : 0; /* orders 1 and 2 have no guard before */
  for (int32_t q = lo; q <= a->tlen + 2; q++)
    P[q] = position(a, t[q]);
  double phs = *a->phs;
  const double ftlen = (double)a->tlen;
  for (int32_t i = 0; i < n0; i++) {
    first[i] = phs;
    phs = phase_step(phs, a->inc, ftlen);
  }
  scan_order<false>(a, P, first, phs);
}

} // namespace

extern const scsn_kernels SCSN_TABLE;
const scsn_kernels SCSN_TABLE = {SCSN_NAME, R, step, scan, output};
