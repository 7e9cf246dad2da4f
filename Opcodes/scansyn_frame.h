/*
 * scansyn_frame.h - what the dense family (scanu, scans) and the extended
 * family (xscanu, xscans, xscanmap, xscansmap) share: the globals record
 * and its getters, the lifetime cells, the registry lists, the excitation
 * windows, the failure helpers, the trajectory scanner and the pieces of
 * the update both families run.  Defined in scansyn_frame.cpp; nothing
 * here knows either family's records.
 */
#ifndef SCANSYN_FRAME_H
#define SCANSYN_FRAME_H

#include <plovex/plovex.h>

#include "scansyn_fast.h"

#include <stdint.h>
#include <string.h>

/* The host global variable that holds SCANSYN_GLOBALS. */
#define SCANSYN_GLOBALS_NAME "scansynGlobals"

/* The lifetime of a registered network.  The network takes a cell when it
 * registers and its readers copy the cell's generation; when the network's
 * note ends the generation moves on and the cell waits in the globals for
 * the next network to register.  A reader whose copy differs from the
 * cell's generation knows its network has gone. */
typedef struct scsn_life {
  uint64_t gen;
  struct scsn_life *next_free;
} scsn_life;

/* One record per host instance, shared by both families. */
typedef struct SCANSYN_GLOBALS {
  PLOVEX *plovex;   /* the host instance that created the record */
  double *ewin;     /* excitation window of scanu networks */
  void *scsn_list;  /* scsn_elem*: the scanu registry, newest first */
  double *ewinx;    /* excitation window of xscanu networks */
  void *scsnx_list; /* scsnx_elem*: the xscanu registry, newest first */
  /* Lengths of the two windows, so that no network reads past them. */
  int32_t ewin_len;
  int32_t ewinx_len;
  /* scsn_life*: cells of ended networks, waiting to be taken again. */
  void *life_free;
  /* Windows for networks longer than their family's window, one per
   * length, shared by both families (scansyn_frame.cpp). */
  void *windows;
} SCANSYN_GLOBALS;

/* Find the shared globals, creating them when the host has none yet.
 * Never returns NULL. */
static SCANSYN_GLOBALS *scansyn_allocGlobals(PLOVEX *plovex);

static inline SCANSYN_GLOBALS *scansyn_getGlobals(PLOVEX *plovex)
{
  SCANSYN_GLOBALS *pp =
      (SCANSYN_GLOBALS *)plovex->QueryGlobalVariable(plovex, SCANSYN_GLOBALS_NAME);
  if (pp == NULL)
    pp = scansyn_allocGlobals(plovex);
  return pp;
}

static SCANSYN_GLOBALS *scansyn_allocGlobals(PLOVEX *plovex)
{
  if (plovex->CreateGlobalVariable(plovex, SCANSYN_GLOBALS_NAME, sizeof(SCANSYN_GLOBALS)) != 0)
    plovex->Die(plovex, "scansyn: error allocating globals");
  SCANSYN_GLOBALS *pp =
      (SCANSYN_GLOBALS *)plovex->QueryGlobalVariable(plovex, SCANSYN_GLOBALS_NAME);
  pp->plovex = plovex;
  return pp;
}

#ifdef __cplusplus
/* Hands an opcode function of a typed record to the host as a SUBR. */
template <class Rec, int (*Fn)(PLOVEX *, Rec *)>
int opcall(PLOVEX *plovex, void *rec)
{
  return Fn(plovex, static_cast<Rec *>(rec));
}
#endif

/* Reports a set-up failure with a localised text and gives InitError's
 * status. */
#if defined(__clang__)
#pragma clang diagnostic push
/* The localised text is the whole report, with no arguments, as the host
 * expects it. */
#pragma clang diagnostic ignored "-Wformat-security"
#endif
static inline int init_fail(PLOVEX *plovex, const char *text)
{
  return plovex->InitError(plovex, plovex->LocalizeString(text));
}

/* Ends the run with a localised text; Die never returns. */
[[noreturn]] static inline void die_with(PLOVEX *plovex, const char *text)
{
  plovex->Die(plovex, plovex->LocalizeString(text));
  __builtin_unreachable();
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

/* A parameter table of exactly len values: looks the table up by the value
 * that num points to and gives its data.  A missing table reports
 * missing_msg, one of another length size_msg; then the result is NULL and
 * InitError's status is in *err. */
double *scsn_param_table(PLOVEX *plovex, double *num, int32_t len, const char *missing_msg,
                         const char *size_msg, int *err);

/* Truncate toward zero to an int; NaN gives 0 and values beyond the int
 * range give INT_MIN / INT_MAX, so no conversion is undefined. */
int scsn_trunc(double v);

/* The update fraction u (idx / rate, computed by the caller) that the
 * scanners and the output tables interpolate with, for a network of the
 * given rate in samples.
 * - A rate of 0 or one that is not a number would make u infinite or not a
 *   number, and every output with it; such a fraction is taken as 0, so the
 *   output shows x1, the newest positions.
 * - A rate of one sample or more keeps u to the bit, values a little above
 *   1 included (up to ceil(rate) / rate).
 * - Below one sample, or negative, the network updates on every sample and
 *   u would be 1 / rate or negative, far outside the three states the
 *   quadratic passes through: u is limited to [0, 1] (+0 at the bottom),
 *   so a sub-sample rate reads the network as a rate of one sample does and
 *   a negative one as a rate of 0 does. */
static inline double scsn_fraction(double u, double rate)
{
  if (!(u - u == 0.0))
    return 0.0;
  if (rate >= 1.0)
    return u;
  return u > 0.0 ? (u < 1.0 ? u : 1.0) : 0.0;
}

/* The output table of a network with a negative id: the len positions at
 * update fraction t, out[i] = x1 + t * (0.5 x2 - 0.5 x3 + t * (0.5 x2 +
 * 0.5 x3 - x1)).  Each family computes t its own way. */
void scsn_output(double *out, const double *x1, const double *x2, const double *x3, int32_t len,
                 double t);

/* Compute an excitation window of len weights into w (len >= 1). */
void scsn_window(double *w, int32_t len);

/* ---- Registry, lifetime and windows of both families.
 * Each family passes its own list head and window fields; nodes and family
 * windows come from Calloc when zeroed is set, else from Malloc. ---- */

/* Registers p under id in the list at *head, or hands the existing node of
 * that id over to p (it keeps its place).  Returns 0. */
int scsn_listadd(SCANSYN_GLOBALS *pp, void **head, int id, void *p, int zeroed);

/* The network registered under id in the list head.  An empty list fails
 * with empty_msg, an id without a live network with "Eek ... scan synthesis
 * id was not found": through Die when fatal is set (no return), else
 * through InitError, giving NULL and its status in *status. */
void *scsn_listget(PLOVEX *plovex, void *head, int id, const char *empty_msg, int fatal,
                   int *status);

/* Registers network p (header h) under id: an end notice, which must call
 * scsn_unregister, and a lifetime cell into *alive / *gen, then the list.
 * When the host refuses the notice, nothing is registered and the result
 * is InitError's status for watch_msg (with id); else 0. */
int scsn_register(PLOVEX *plovex, SCANSYN_GLOBALS *pp, void **head, OPDS *h, int id, void *p,
                  int zeroed, scsn_life **alive, uint64_t *gen, PLOVEX_END_NOTICE ended,
                  const char *watch_msg);

/* At the end of network p's note: its readers see the generation move on,
 * its cell is kept for reuse, and the node of id stops naming p (a node
 * that a newer network took over is left alone). */
void scsn_unregister(SCANSYN_GLOBALS *pp, void **head, int id, const void *p, scsn_life **alive);

/* Whether a reader's network has gone; says text (with the id) once. */
int scsn_reader_gone(PLOVEX *plovex, const scsn_life *alive, uint64_t gen, int *dead_told,
                     const double *i_id, const char *text);

/* The excitation weights of a network of len masses: the family window
 * (*family of *family_len weights, computed from the first network's len),
 * or for a longer network the shared window of its own length. */
const double *scsn_window_for(PLOVEX *plovex, SCANSYN_GLOBALS *pp, double **family,
                              int32_t *family_len, int32_t len, int zeroed);

/* Binds *out to table -id of a network with a negative id; 1 when that
 * table has at least len values.  INT_MIN names no table. */
int scsn_output_table(PLOVEX *plovex, int id, double **out, int32_t len);

/* Where a hammer strike lands, shared by both families' hammers: a shape of
 * flen values centred on mass pos * len of a network of len masses.  Element
 * k goes to mass *first + k, wrapping at len.  Returns how many elements are
 * laid: 0 when the place names no mass (then *first is 0).  Inline: the
 * update strikes once for every mass. */
static inline int32_t scsn_hammer_span(int32_t len, int32_t flen, double pos, int32_t *first)
{
  /* 2^30: beyond this a place names no sensible mass. */
  const double limit = 1073741824.0;
  *first = 0;
  const int32_t h = flen / 2;
  const double centre = pos * (double)len;
  if (len <= 0 || h <= 0 || !(centre >= -limit && centre <= limit))
    return 0;
  const int32_t i1 = (int32_t)(centre - (double)h);
  const int32_t i2 = (int32_t)(centre + (double)h);

  /* Index i names mass i + len below 0 and mass i - len from len on; an
   * index further out is reduced modulo len, so every index lands on a
   * mass. */
  if (i1 >= -len && i1 < 0) {
    *first = i1 + len;
  } else if (i1 >= 0 && i1 < len) {
    *first = i1;
  } else if (i1 >= len && (int64_t)i1 < 2 * (int64_t)len) {
    *first = i1 - len;
  } else {
    const int32_t r = i1 % len;
    *first = r < 0 ? r + len : r;
  }

  /* The two truncations may lay one index more than 2 * h when pos * len
   * lies within rounding of a whole number; the shape has only flen
   * elements to give. */
  return i2 - i1 > flen ? flen : i2 - i1;
}

/* Set-up of a trajectory scanner, shared by scans and xscans: the table
 * look-up, the interpolation order, the range test with range_msg, the
 * trajectory block with its guards, the phase and the step.  The fields are those
 * of PSCSNS / PSCSNSX.  Returns 0 or InitError's status. */
int scsn_trajectory_init(PLOVEX *plovex, double *i_trj, double *interp, int32_t len,
                         const char *range_msg, AUXCH *aux_t, int32_t **t, int32_t *tlen,
                         int *oscil_interp, double *fix, double *phs);

/* One control period of a trajectory scanner, shared by scans and xscans.
 * Reads x1, x2, x3 of a network at update fraction u = idx / rate, walks
 * the trajectory t from *phs with step freq * fix, writes n samples of
 * amp times the interpolated positions into out and stores the phase. */
void scsn_scan(const int32_t *t, int32_t tlen, int oscil_interp, double fix, double *phs,
               double amp, double freq, const double *x1, const double *x2, const double *x3,
               int32_t idx, double rate, double *out, int n);

/* The same period through the scanner's fast kernel where it pays: k may be
 * NULL (the reference); pt is a scratch of tlen + 4 values followed by one
 * of len, the network's masses. */
void scsn_scan_with(const scsn_kernels *k, double *pt, int run, int32_t len, const int32_t *t,
                    int32_t tlen, int oscil_interp, double fix, double *phs, double amp,
                    double freq, const double *x1, const double *x2, const double *x3, int32_t idx,
                    double rate, double *out, int n);

/* Set-up of a scanner's fast path: its kernels and scratch, and whether
 * its trajectory t is one run of consecutive masses. */
void scsn_scan_prepare(PLOVEX *plovex, const int32_t *t, int32_t tlen, int32_t len,
                       const scsn_kernels **kern, AUXCH *aux_pt, double **pt, int *run);

/* Whether the ky-scaled shape adds anything but +-0: the update's hammer
 * applications after the first are exact identities when it does not. */
static inline int scsn_hammer_continuous(const double *shape, int32_t count, double ky)
{
  /* Eight values at a time without a branch between them, so the test
   * goes in vectors: it runs on every update. */
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    int any = 0;
    for (int q = 0; q < 8; q++)
      any |= !(ky * shape[k + q] == 0.0);
    if (any)
      return 1;
  }
  for (; k < count; k++) {
    if (!(ky * shape[k] == 0.0))
      return 1;
  }
  return 0;
}

/* How many of the next `left` samples pass without an update: those on
 * which the counter idx stays below the first whole number at or above
 * rate.  A rate that is not a number updates on every sample when
 * nan_updates is set, never otherwise. */
static inline int scsn_quiet_run(int32_t idx, double rate, int left, int nan_updates)
{
  if (rate != rate)
    return nan_updates ? 0 : left;
  if (!(rate <= 2147483647.0))
    return left; /* beyond the counter's range: never reached */
  const double first = __builtin_ceil(rate);
  const int64_t m = (first < 0.0 ? 0 : (int64_t)first) - (int64_t)idx;
  if (m <= 0)
    return 0;
  return m < (int64_t)left ? (int)m : left;
}

/* Feeds m samples of force into the ring ext of len slots from *exti on,
 * as m single feeds would. */
static inline void scsn_feed(double *ext, int32_t len, int32_t *exti, const double *src, int m)
{
  int32_t at = *exti;
  for (int k = 0; k < m;) {
    const int32_t room = len - at;
    const int c = (int64_t)(m - k) < (int64_t)room ? m - k : (int)room;
    memcpy(ext + at, src + k, (size_t)c * sizeof(double));
    k += c;
    at += c;
    if (at >= len)
      at = 0;
  }
  *exti = at;
}

/* idx moved on by m samples, held at the top of its range as single steps
 * hold it. */
static inline int32_t scsn_count_on(int32_t idx, int m)
{
  const int64_t v = (int64_t)idx + m;
  return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

/* The fast path's samples before the next update, from sample s of the
 * period on: they only feed the ring and count, so they go in one run.
 * Gives how many it took; 0 when sample s must be taken alone (it
 * updates, the network writes an output table, or the reference runs). */
static inline int scsn_quiet_samples(int fast, int32_t id, double *ext, int32_t len, int32_t *exti,
                                     int32_t *idx, double rate, const double *a_ext, int s, int n,
                                     int nan_updates)
{
  if (!fast || id < 0)
    return 0;
  const int m = scsn_quiet_run(*idx, rate, n - s, nan_updates);
  if (m > 0) {
    scsn_feed(ext, len, exti, a_ext + s, m);
    *idx = scsn_count_on(*idx, m);
  }
  return m;
}

/* The output table at update fraction t: through the plan's kernel where
 * the network has one, else the straightforward loop. */
static inline void scsn_write_output(const scsn_plan *plan, double *out, const double *x1,
                                     const double *x2, const double *x3, int32_t len, double t)
{
  if (plan != NULL)
    plan->k->output(out, x1, x2, x3, len, t);
  else
    scsn_output(out, x1, x2, x3, len, t);
}

#ifdef __cplusplus
/* The fast step of either family's network: the hammer's table looked up
 * once per call (no table changes while a call runs) and the plan's kernel
 * run.  *shape holds the table between the steps of one call; NULL at first.
 * Gives false, having changed nothing, where only the straightforward step
 * can do what it must: a missing shape table is reported on every
 * application, and a strike wider than the plan's scratch. */
template <class Net>
bool scsn_step_fast(PLOVEX *plovex, Net *p, const double *f, int32_t exti, FUNC **shape)
{
  scsn_plan *pl = p->plan;
  /* The table found stays the same for the whole call (tables stay put
   * while notes run); its values are read afresh on every step. */
  if (*shape == NULL) {
    double tno = __builtin_fabs(*p->i_init);
    *shape = plovex->FTFind(plovex, &tno);
  }
  FUNC *fi = *shape;
  if (fi == NULL)
    return false;
  scsn_step_args a;
  a.plan = pl;
  a.f = f;
  a.kf = *p->k_f;
  a.km = *p->k_m;
  a.kc = *p->k_c;
  a.kd = *p->k_d;
  a.ewin = p->ewin_use;
  a.ext = p->ext;
  a.exti = exti;
  a.m = p->m;
  a.c = p->c;
  a.d = p->d;
  a.x0 = p->x0;
  a.x1 = p->x1;
  a.x2 = p->x2;
  a.x3 = p->x3;
  a.v = p->v;
  a.shape = fi->ftable;
  a.ky = *p->k_y;
  a.count = scsn_hammer_span(p->len, fi->flen, *p->k_x, &a.first);
  a.continuous = scsn_hammer_continuous(a.shape, a.count, a.ky);
  if (a.continuous && (a.count < p->len ? a.count : p->len) > pl->hv_rows)
    return false;
  /* A display window shows x1's array as it was at set-up: its history
   * must stay in place. */
  a.may_turn = *p->i_disp == 0.0;
  if (pl->family == 0)
    scsn_plan_stiffness(pl, a.kf);
  if (pl->k->step(&a)) {
    double *old1 = p->x1;
    p->x1 = p->x3;
    p->x3 = p->x2;
    p->x2 = old1;
  }
  return true;
}
#endif

#endif /* SCANSYN_FRAME_H */
