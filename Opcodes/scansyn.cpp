/*
 * scansyn.cpp - scanned synthesis, dense family, and the module frame.
 *
 * The module entry points, the dense opcode table (scanu, scans), the
 * scanu registry, the excitation window and the trajectory scanner that
 * both families share.  A scanu network is a set of masses in which every
 * pair has its own spring constant, taken from a len x len table; scans
 * reads its positions along a trajectory of mass indices.
 *
 * The host is reached only through the PLOVEX handle.  Performance
 * functions allocate nothing, take no locks and do no I/O beyond the host's
 * report services.
 */
#include "scansyn.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const char *const SAME_LENGTH = "scanu: Parameter tables should all have the same length";

} // namespace

/* ------------------------------------------------------------------------
 * Shared helpers (declared in scansyn.h, used by both families)
 * ---------------------------------------------------------------------- */

int scsn_trunc(double v)
{
  if (std::isnan(v))
    return 0;
  if (v >= 2147483648.0)
    return INT_MAX;
  if (v <= -2147483649.0)
    return INT_MIN;
  return (int)v;
}

void scsn_window(double *w, int32_t len)
{
  if (len < 1)
    return;
  int32_t n = len - 1;
  if (n > 0) {
    double s = 3.141592653589793 / (double)n;
    for (int32_t i = 0; i < n; i++)
      w[i] = std::sqrt(std::sin(s * (double)i));
  }
  w[n] = 0.0;
}

void scsn_output(double *out, const double *x1, const double *x2, const double *x3, int32_t len,
                 double t)
{
  for (int32_t i = 0; i < len; i++)
    out[i] = x1[i] + t * (0.5 * x2[i] - 0.5 * x3[i] + t * (0.5 * x2[i] + 0.5 * x3[i] - x1[i]));
}

double *scsn_param_table(PLOVEX *plovex, double *num, int32_t len, const char *missing_msg,
                         const char *size_msg, int *err)
{
  FUNC *ft = plovex->FTFind(plovex, num);
  if (ft == NULL) {
    *err = init_fail(plovex, missing_msg);
    return NULL;
  }
  if (ft->flen != len) {
    *err = init_fail(plovex, size_msg);
    return NULL;
  }
  return ft->ftable;
}

int scsn_trajectory_init(PLOVEX *plovex, double *i_trj, double *interp, int32_t len,
                         const char *range_msg, AUXCH *aux_t, int32_t **t, int32_t *tlen,
                         int *oscil_interp, double *fix, double *phs)
{
  FUNC *ft = plovex->FTFind(plovex, i_trj);
  if (ft == NULL)
    return init_fail(plovex, "scans: Could not find the ifntraj table");

  int order = scsn_trunc(*interp);
  if (order < 1 || order > 4)
    order = 4;
  *oscil_interp = order;

  int32_t n = ft->flen < 0 ? 0 : ft->flen;
  *tlen = n;

  const double *tab = ft->ftable;
  const double flen_net = (double)len;
  for (int32_t i = 0; i < n; i++) {
    double v = tab[i];
    if (!(v >= 0.0 && v < flen_net))
      return init_fail(plovex, range_msg);
  }

  plovex->AuxAlloc(plovex, ((size_t)n + 4) * sizeof(int32_t), aux_t);
  int32_t *tr = (int32_t *)aux_t->auxp + (order - 1) / 2;
  *t = tr;
  for (int32_t i = 0; i < n; i++)
    tr[i] = (int32_t)tab[i];
  for (int i = 1; i <= (order - 1) / 2; i++)
    tr[-i] = tr[n - i >= 0 ? n - i : 0];
  for (int i = 0; i <= order / 2; i++)
    tr[n + i] = tr[i];

  *phs = 0.0;
  *fix = (double)n * plovex->onedsr;
  return 0;
}

namespace {

/* The position of mass k at update fraction u, between the last three
 * states: x1 at u = 0, x2 at u = 1, x3 at u = -1. */
inline double time_interp(const double *x1, const double *x2, const double *x3, int32_t k,
                          double u)
{
  return x1[k] + u * (0.5 * (x2[k] - x3[k]) + u * (0.5 * (x2[k] + x3[k]) - x1[k]));
}

/* Moves the phase on by one sample.  The plain step keeps a phase in
 * [0, tlen) for a step in [0, tlen): one compare, at most one subtract.
 * Any other step takes the safe road: a full modulo, and a phase that is
 * not finite starts again from 0. */
template <bool Safe>
inline double advance(double phs, double inc, double tlen)
{
  phs = phs + inc;
  if (!Safe) {
    if (phs >= tlen)
      phs = phs - tlen;
    return phs;
  }
  if (!std::isfinite(phs))
    return 0.0;
  phs = std::fmod(phs, tlen);
  if (phs < 0.0)
    phs = phs + tlen;
  if (!(phs >= 0.0 && phs < tlen))
    phs = 0.0;
  return phs;
}

/* One control period of one interpolation order. */
template <int Order, bool Safe>
void scan_loop(const int32_t *t, double tlen, double *phs_io, double inc, double u, double amp,
               const double *x1, const double *x2, const double *x3, double *out, int n)
{
  double phs = *phs_io;
  for (int i = 0; i < n; i++) {
    int32_t ph = (int32_t)phs;
    double x = phs - (double)ph;
    double y;
    if (Order == 1) {
      double y1 = time_interp(x1, x2, x3, t[ph], u);
      y = y1;
    } else if (Order == 2) {
      double y1 = time_interp(x1, x2, x3, t[ph], u);
      double y2 = time_interp(x1, x2, x3, t[ph + 1], u);
      y = y1 + x * (y2 - y1);
    } else if (Order == 3) {
      double y1 = time_interp(x1, x2, x3, t[ph - 1], u);
      double y2 = time_interp(x1, x2, x3, t[ph], u);
      double y3 = time_interp(x1, x2, x3, t[ph + 1], u);
      y = y2 + x * (0.5 * (y3 - y1) + x * (0.5 * (y1 + y3) - y2));
    } else {
      double y1 = time_interp(x1, x2, x3, t[ph - 1], u);
      double y2 = time_interp(x1, x2, x3, t[ph], u);
      double y3 = time_interp(x1, x2, x3, t[ph + 1], u);
      double y4 = time_interp(x1, x2, x3, t[ph + 2], u);
      double c1 = y3 - 0.5 * y2 + (-1.0 / 3.0) * y1 + (-1.0 / 6.0) * y4;
      double c2 = 0.5 * (y1 + y3) - y2;
      double c3 = (-1.0 / 6.0) * y1 + 0.5 * y2 - 0.5 * y3 + (1.0 / 6.0) * y4;
      y = y2 + x * (c1 + x * (c2 + x * c3));
    }
    out[i] = amp * y;
    phs = advance<Safe>(phs, inc, tlen);
  }
  *phs_io = phs;
}

template <bool Safe>
void scan_order(int order, const int32_t *t, double tlen, double *phs, double inc, double u,
                double amp, const double *x1, const double *x2, const double *x3, double *out,
                int n)
{
  switch (order) {
  case 1:
    scan_loop<1, Safe>(t, tlen, phs, inc, u, amp, x1, x2, x3, out, n);
    break;
  case 2:
    scan_loop<2, Safe>(t, tlen, phs, inc, u, amp, x1, x2, x3, out, n);
    break;
  case 3:
    scan_loop<3, Safe>(t, tlen, phs, inc, u, amp, x1, x2, x3, out, n);
    break;
  default:
    scan_loop<4, Safe>(t, tlen, phs, inc, u, amp, x1, x2, x3, out, n);
    break;
  }
}

} // namespace

void scsn_scan(const int32_t *t, int32_t tlen, int oscil_interp, double fix, double *phs,
               double amp, double freq, const double *x1, const double *x2, const double *x3,
               int32_t idx, double rate, double *out, int n)
{
  const double inc = freq * fix;
  const double u = scsn_fraction((double)idx / rate, rate);
  const double ftlen = (double)tlen;
  if (std::isfinite(inc) && inc >= 0.0 && inc < ftlen)
    scan_order<false>(oscil_interp, t, ftlen, phs, inc, u, amp, x1, x2, x3, out, n);
  else
    scan_order<true>(oscil_interp, t, ftlen, phs, inc, u, amp, x1, x2, x3, out, n);
}

void scsn_scan_with(const scsn_kernels *k, double *pt, int run, int32_t len, const int32_t *t,
                    int32_t tlen, int oscil_interp, double fix, double *phs, double amp,
                    double freq, const double *x1, const double *x2, const double *x3, int32_t idx,
                    double rate, double *out, int n)
{
  const double inc = freq * fix;
  /* The fast scan first finds the position of every mass, or of every
   * trajectory point, so it pays only when a period reads about as many
   * points as that. */
  const int64_t reads = (int64_t)n * oscil_interp;
  const bool by_run = run && (int64_t)tlen + 4 <= 4 * reads;
  const bool by_mass = !by_run && (int64_t)len <= 4 * reads;
  const bool by_point = (int64_t)tlen + 4 <= 2 * reads;
  if (k == NULL || !(by_run || by_mass || by_point) ||
      !(inc >= 0.0 && inc < (double)tlen)) {
    scsn_scan(t, tlen, oscil_interp, fix, phs, amp, freq, x1, x2, x3, idx, rate, out, n);
    return;
  }
  scsn_scan_args a;
  a.t = t;
  a.tlen = tlen;
  a.order = oscil_interp;
  a.phs = phs;
  a.inc = inc;
  a.u = scsn_fraction((double)idx / rate, rate);
  a.amp = amp;
  a.x1 = x1;
  a.x2 = x2;
  a.x3 = x3;
  a.out = out;
  a.n = n;
  a.len = len;
  a.by_mass = by_mass;
  a.run = by_run;
  a.pt = pt;
  a.pm = pt + tlen + 4;
  k->scan(&a);
}

void scsn_scan_prepare(PLOVEX *plovex, const int32_t *t, int32_t tlen, int32_t len,
                       const scsn_kernels **kern, AUXCH *aux_pt, double **pt, int *run)
{
  *kern = scsn_kernels_chosen(plovex);
  *pt = NULL;
  *run = 0;
  if (*kern == NULL)
    return;
  /* Only the kernels read consecutive trajectories directly. */
  *run = tlen > 0;
  for (int32_t q = 1; q < tlen && *run; q++)
    *run = t[q] == t[q - 1] + 1;
  plovex->AuxAlloc(plovex, ((size_t)tlen + 4 + (size_t)len) * sizeof(double), aux_pt);
  *pt = (double *)aux_pt->auxp;
}

/* ------------------------------------------------------------------------
 * The scanu registry: the shared code of scansyn_frame.cpp on scsn_list,
 * whose nodes (scsn_elem) come from Calloc.
 * ---------------------------------------------------------------------- */

namespace {

/* Finds the network registered under id; a failed look-up ends the run. */
PSCSNU *listget(PLOVEX *plovex, int id)
{
  SCANSYN_GLOBALS *pp = scansyn_getGlobals(plovex);
  return (PSCSNU *)scsn_listget(plovex, pp->scsn_list, id, "scans: No scan synthesis net specified",
                                1, NULL);
}

/* Told by the host when a registered network's note ends. */
void scsnu_ended(PLOVEX *plovex, void *userdata)
{
  (void)plovex;
  PSCSNU *p = (PSCSNU *)userdata;
  scsn_unregister(p->pp, &p->pp->scsn_list, p->id, p, &p->alive);
}

int scsnu_register(PLOVEX *plovex, PSCSNU *p)
{
  return scsn_register(plovex, p->pp, &p->pp->scsn_list, &p->h, p->id, p, 1, &p->alive,
                       &p->alive_gen, scsnu_ended, "scanu: cannot watch network %d");
}

} // namespace

/* ------------------------------------------------------------------------
 * scanu: set-up, hammer and update
 * ---------------------------------------------------------------------- */

/* Lays the shape of table |i_init| onto x1, centred on mass pos * len and
 * scaled by sgn.  Indices past either end continue at the other end. */
static int scsnu_hammer(PLOVEX *plovex, PSCSNU *p, double pos, double sgn)
{
  double tno = std::fabs(*p->i_init);
  FUNC *fi = plovex->FTFind(plovex, &tno);
  if (fi == NULL)
    return init_fail(plovex, "scanu: Could not find ifninit ftable");

  const double *shape = fi->ftable;
  double *x1 = p->x1;
  const int32_t len = p->len;
  int32_t mass;
  const int32_t count = scsn_hammer_span(len, fi->flen, pos, &mass);
  for (int32_t k = 0; k < count; k++) {
    x1[mass] = x1[mass] + sgn * shape[k];
    if (++mass == len)
      mass = 0;
  }
  return 0;
}

/* Copies the initial-shape table into x0, x1 and x2. */
static int scsnu_initw(PLOVEX *plovex, PSCSNU *p)
{
  FUNC *fi = plovex->FTFind(plovex, p->i_init);
  if (fi == NULL)
    return init_fail(plovex, "scanu: Could not find ifnnit ftable");
  if (fi->flen != p->len)
    return init_fail(plovex, "scanu: Init table has bad size");
  const size_t bytes = (size_t)p->len * sizeof(double);
  std::memcpy(p->x0, fi->ftable, bytes);
  std::memcpy(p->x1, fi->ftable, bytes);
  std::memcpy(p->x2, fi->ftable, bytes);
  return 0;
}

/* Finds the mass, centre, damping and stiffness tables, checks their
 * lengths, copies the stiffness matrix, builds the fast plan and lays out
 * the zeroed state. */
static int scsnu_tables(PLOVEX *plovex, PSCSNU *p)
{
  FUNC *fm = plovex->FTFind(plovex, p->i_m);
  if (fm == NULL)
    return init_fail(plovex, "scanu: Could not find ifnmass table");
  const int32_t len = fm->flen;
  p->len = len;
  p->m = fm->ftable;
  if (len <= 0)
    return init_fail(plovex, "scanu: Mass table is empty");

  int err = 0;
  double *c = scsn_param_table(plovex, p->i_c, len, "scanu: Could not find ifncentr table",
                               SAME_LENGTH, &err);
  if (c == NULL)
    return err;
  p->c = c;
  double *d = scsn_param_table(plovex, p->i_d, len, "scanu: Could not find ifndamp table",
                               SAME_LENGTH, &err);
  if (d == NULL)
    return err;
  p->d = d;

  FUNC *ff = plovex->FTFind(plovex, p->i_f);
  if (ff == NULL)
    return init_fail(plovex, "scanu: Could not find ifnstiff table");
  const int64_t cells = (int64_t)len * (int64_t)len;
  if ((int64_t)ff->flen < cells)
    return init_fail(plovex, "scanu: Spring matrix is too small");

  plovex->AuxAlloc(plovex, (size_t)cells * sizeof(double), &p->aux_f);
  p->f = (double *)p->aux_f.auxp;
  std::memcpy(p->f, ff->ftable, (size_t)cells * sizeof(double));

  p->plan = scsn_plan_dense(plovex, &p->aux_plan, p->f, len, p->i_init);

  plovex->AuxAlloc(plovex, 6 * (size_t)len * sizeof(double), &p->aux_x);
  double *base = (double *)p->aux_x.auxp;
  p->x0 = base;
  p->x1 = base + len;
  p->x2 = base + 2 * (size_t)len;
  p->ext = base + 3 * (size_t)len;
  p->v = base + 4 * (size_t)len;
  p->x3 = base + 5 * (size_t)len;
  for (int32_t i = 0; i < len; i++)
    p->x0[i] = p->x1[i] = p->x2[i] = p->ext[i] = p->x3[i] = 0.0;
  return 0;
}

/* The initial shape: two strikes (negative table number), one strike at
 * the middle (negative id), or a copy of the init table. */
static int scsnu_shape(PLOVEX *plovex, PSCSNU *p)
{
  if (scsn_trunc(*p->i_init) < 0) {
    int r = scsnu_hammer(plovex, p, *p->i_l, 1.0);
    if (r != 0)
      return r;
    return scsnu_hammer(plovex, p, *p->i_r, -1.0);
  }
  if (*p->i_id < 0.0) {
    (void)scsnu_hammer(plovex, p, 0.5, 1.0);
    return 0;
  }
  return scsnu_initw(plovex, p);
}

static int scsnu_init(PLOVEX *plovex, PSCSNU *p)
{
  int r = scsnu_tables(plovex, p);
  if (r != 0)
    return r;
  r = scsnu_shape(plovex, p);
  if (r != 0)
    return r;

  const int32_t len = p->len;
  int err = 0;
  const double *vel = scsn_param_table(plovex, p->i_v, len, "scanu: Could not find ifnvel table",
                                       SAME_LENGTH, &err);
  if (vel == NULL)
    return err;
  std::memcpy(p->v, vel, (size_t)len * sizeof(double));

  p->rate = *p->i_rate * plovex->esr;
  p->idx = 0;
  p->exti = 0;

  if (*p->i_disp != 0.0) {
    p->win = plovex->Calloc(plovex, sizeof(WINDAT));
    plovex->dispset(plovex, (WINDAT *)p->win, p->x1, len,
                    plovex->LocalizeString("Mass displacement"), 0,
                    plovex->LocalizeString("Scansynth window"));
  }

  p->pp = scansyn_getGlobals(plovex);
  p->ewin_use = scsn_window_for(plovex, p->pp, &p->pp->ewin, &p->pp->ewin_len, len, 1);

  p->id = scsn_trunc(*p->i_id);
  if (p->id >= 0)
    return scsnu_register(plovex, p);
  /* Table -id receives the positions. */
  if (scsn_output_table(plovex, p->id, &p->out, len))
    return 0;
  return init_fail(plovex, "scanu: invalid id table");
}

/* One update step: every mass in ascending order, then the history moves
 * on by copying. */
static void scsnu_step(PLOVEX *plovex, PSCSNU *p, int32_t *exti_io)
{
  const int32_t len = p->len;
  const double *ewin = p->ewin_use;
  const double *f = p->f;
  const double *m = p->m, *c = p->c, *d = p->d;
  double *x0 = p->x0, *x1 = p->x1, *x2 = p->x2, *x3 = p->x3;
  double *v = p->v;
  const double *ext = p->ext;
  const double kf = *p->k_f, km = *p->k_m, kc = *p->k_c, kd = *p->k_d;
  const double kx = *p->k_x, ky = *p->k_y;
  int32_t exti = *exti_io;

  for (int32_t i = 0; i < len; i++) {
    v[i] = v[i] + ewin[i] * ext[exti];
    if (++exti >= len)
      exti = 0;
    (void)scsnu_hammer(plovex, p, kx, ky);
    const double *row = f + (size_t)i * (size_t)len;
    const double xi = x1[i];
    double a = 0.0;
    for (int32_t j = 0; j < len; j++) {
      if (row[j] != 0.0)
        a = a + row[j] * kf * (x1[j] - xi);
    }
    v[i] = v[i] + (a + d[i] * kd * (x1[i] - x2[i]) - c[i] * kc * x1[i]) / (m[i] * km);
    x0[i] = x0[i] + v[i];
  }
  for (int32_t j = 0; j < len; j++) {
    x3[j] = x2[j];
    x2[j] = x1[j];
    x1[j] = x0[j];
  }
  *exti_io = exti;
}

static int scsnu_play(PLOVEX *plovex, PSCSNU *p)
{
  if (p->pp == NULL)
    return plovex->PerfError(plovex, plovex->LocalizeString("scanu: not initialised"));

  const int n = plovex->ksmps;
  const int32_t len = p->len;
  const double *a_ext = p->a_ext;
  double *ext = p->ext;
  const double rate = p->rate;
  int32_t idx = p->idx;
  int32_t exti = p->exti;
  FUNC *shape = NULL;

  for (int s = 0; s < n; s++) {
    const int quiet = scsn_quiet_samples(p->plan != NULL, p->id, ext, len, &exti, &idx, rate, a_ext, s, n, 0);
    if (quiet > 0) {
      s += quiet - 1;
      continue;
    }
    ext[exti] = a_ext[s];
    if (++exti >= len)
      exti = 0;
    if ((double)idx >= rate) {
      if (p->plan == NULL || !scsn_step_fast(plovex, p, p->f, exti, &shape))
        scsnu_step(plovex, p, &exti);
      idx = 0;
      if (*p->i_disp != 0.0 && p->win != NULL)
        plovex->display(plovex, (WINDAT *)p->win);
    }
    /* The output table follows the motion: positions at fraction idx / rate. */
    if (p->id < 0)
      scsn_write_output(p->plan, p->out, p->x1, p->x2, p->x3, len, scsn_fraction((double)idx / rate, rate));
    /* A rate that is never reached (not a number, or huge) must not run
     * the counter past its range. */
    if (idx < INT32_MAX)
      idx++;
  }
  p->idx = idx;
  p->exti = exti;
  return 0;
}

/* ------------------------------------------------------------------------
 * scans: the trajectory scanner of a scanu network
 * ---------------------------------------------------------------------- */

static int scsns_init(PLOVEX *plovex, PSCSNS *p)
{
  PSCSNU *net = listget(plovex, scsn_trunc(*p->i_id));
  p->p = net;
  p->alive = net->alive;
  p->alive_gen = net->alive_gen;
  p->dead_told = 0;
  int r = scsn_trajectory_init(plovex, p->i_trj, p->interp, net->len,
                                "vermp: Trajectory table includes values out of range", &p->aux_t,
                                &p->t, &p->tlen, &p->oscil_interp, &p->fix, &p->phs);
  if (r == 0)
    scsn_scan_prepare(plovex, p->t, p->tlen, net->len, &p->kern, &p->aux_pt, &p->pt, &p->run);
  return r;
}

static int scsns_play(PLOVEX *plovex, PSCSNS *p)
{
  const int n = plovex->ksmps;
  if (p->t == NULL || scsn_reader_gone(plovex, p->alive, p->alive_gen, &p->dead_told, p->i_id,
                                       "scans: network %d has ended; output is silent\n")) {
    for (int i = 0; i < n; i++)
      p->a_out[i] = 0.0;
    return 0;
  }
  const PSCSNU *q = p->p;
  scsn_scan_with(p->kern, p->pt, p->run, q->len, p->t, p->tlen, p->oscil_interp, p->fix, &p->phs, *p->k_amp,
                 *p->k_freq, q->x1, q->x2, q->x3, q->idx, q->rate, p->a_out, n);
  return 0;
}

/* ------------------------------------------------------------------------
 * The dense opcode table and the module entry points
 * ---------------------------------------------------------------------- */

static OENTRY localops[] = {
    {"scanu", (uint16_t)sizeof(PSCSNU), 5, "", "iiiiiiikkkkiikkaii", opcall<PSCSNU, scsnu_init>,
     NULL, opcall<PSCSNU, scsnu_play>, NULL, 0},
    {"scans", (uint16_t)sizeof(PSCSNS), 5, "a", "kkiio", opcall<PSCSNS, scsns_init>, NULL,
     opcall<PSCSNS, scsns_play>, NULL, 0},
};

static int scansyn_init_(PLOVEX *plovex)
{
  return plovex->AppendOpcodes(plovex, localops, (int)(sizeof(localops) / sizeof(localops[0])));
}

extern "C" {

PLOVEX_EXPORT int plovexModuleCreate(PLOVEX *plovex)
{
  (void)plovex;
  return 0;
}

PLOVEX_EXPORT int plovexModuleInfo(void)
{
  return 0x00020408;
}

PLOVEX_EXPORT int plovexModuleInit(PLOVEX *plovex)
{
  int err = scansyn_init_(plovex);
  err |= scansynx_init_(plovex);
  return err == 0 ? PLOVEX_SUCCESS : PLOVEX_ERROR;
}

} // extern "C"
