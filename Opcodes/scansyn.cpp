/*
 * scansyn.cpp - scanned synthesis, dense family.
 *
 * The dense opcode table (scanu, scans), its registration and the scanu
 * registry.  A scanu network is a set of masses in which every pair has its
 * own spring constant, taken from a len x len table; scans reads its
 * positions along a trajectory of mass indices.
 *
 * The host is reached only through the PLOVEX handle.  Performance
 * functions allocate nothing, take no locks and do no I/O beyond the host's
 * report services.
 */
#include "scansyn.h"
#include "scansyn_frame.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const char *const SAME_LENGTH = "scanu: Parameter tables should all have the same length";

} // namespace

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
 * The dense opcode table and its registration
 * ---------------------------------------------------------------------- */

static OENTRY localops[] = {
    {"scanu", (uint16_t)sizeof(PSCSNU), 5, "", "iiiiiiikkkkiikkaii", opcall<PSCSNU, scsnu_init>,
     NULL, opcall<PSCSNU, scsnu_play>, NULL, 0},
    {"scans", (uint16_t)sizeof(PSCSNS), 5, "a", "kkiio", opcall<PSCSNS, scsns_init>, NULL,
     opcall<PSCSNS, scsns_play>, NULL, 0},
};

int scansyn_init_(PLOVEX *plovex)
{
  return plovex->AppendOpcodes(plovex, localops, (int)(sizeof(localops) / sizeof(localops[0])));
}
