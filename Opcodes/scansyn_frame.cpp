/*
 * scansyn_frame.cpp - what both families share around their networks: the
 * registry lists, the lifetime of registered networks, the excitation
 * windows, the output table of a network with a negative id, the parameter
 * table look-up and the trajectory scanner.
 *
 * One piece of code serves both families; each family passes its list
 * head, its window fields, its allocator (zero-filled or not) and its
 * messages.  The registry, lifetime and window code runs at set-up or at a
 * note's end; the scanner's period and the output table run in
 * performance and allocate nothing.
 */
#include "scansyn_frame.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

/* A registry node.  The dense family calls it scsn_elem, the extended one
 * scsnx_elem; both have this layout.  p is NULL once the network's note
 * has ended; such a node names no network. */
struct scsn_node {
  int id;
  void *p;
  scsn_node *next;
};

/* A window of one length, for networks longer than their family's window;
 * shared by every such network of that length, in either family. */
struct scsn_window_node {
  int32_t len;
  double *w;
  scsn_window_node *next;
};

void *engine_block(PLOVEX *plovex, size_t bytes, int zeroed)
{
  return zeroed ? plovex->Calloc(plovex, bytes) : plovex->Malloc(plovex, bytes);
}

/* The first node of id; ids occur at most once in a list. */
scsn_node *node_of(void *head, int id)
{
  for (scsn_node *q = (scsn_node *)head; q != NULL; q = q->next) {
    if (q->id == id)
      return q;
  }
  return NULL;
}

/* A lifetime cell: readers copy its generation; the cell moves on to the
 * next generation when the network's note ends, and is then handed to the
 * next network that registers, so cells are as many as networks live at
 * once, not as many as notes. */
scsn_life *life_take(SCANSYN_GLOBALS *pp)
{
  scsn_life *cell = (scsn_life *)pp->life_free;
  if (cell != NULL) {
    pp->life_free = cell->next_free;
    cell->next_free = NULL;
    return cell;
  }
  return (scsn_life *)pp->plovex->Calloc(pp->plovex, sizeof(scsn_life));
}

} // namespace

int scsn_listadd(SCANSYN_GLOBALS *pp, void **head, int id, void *p, int zeroed)
{
  scsn_node *q = node_of(*head, id);
  if (q != NULL) {
    q->p = p;
    return 0;
  }
  q = (scsn_node *)engine_block(pp->plovex, sizeof(scsn_node), zeroed);
  q->id = id;
  q->p = p;
  q->next = (scsn_node *)*head;
  *head = q;
  return 0;
}

void *scsn_listget(PLOVEX *plovex, void *head, int id, const char *empty_msg, int fatal,
                   int *status)
{
  const char *msg = empty_msg;
  if (head != NULL) {
    scsn_node *q = node_of(head, id);
    if (q != NULL && q->p != NULL)
      return q->p;
    msg = "Eek ... scan synthesis id was not found";
  }
  if (fatal)
    die_with(plovex, msg);
  const int st = init_fail(plovex, msg);
  if (status != NULL)
    *status = st;
  return NULL;
}

int scsn_register(PLOVEX *plovex, SCANSYN_GLOBALS *pp, void **head, OPDS *h, int id, void *p,
                  int zeroed, scsn_life **alive, uint64_t *gen, PLOVEX_END_NOTICE ended,
                  const char *watch_msg)
{
  if (*alive == NULL) {
    if (plovex->RegisterEndNotice(plovex, h, ended, p) != 0)
      return plovex->InitError(plovex, plovex->LocalizeString(watch_msg), id);
    *alive = life_take(pp);
    *gen = (*alive)->gen;
  }
  return scsn_listadd(pp, head, id, p, zeroed);
}

void scsn_unregister(SCANSYN_GLOBALS *pp, void **head, int id, const void *p, scsn_life **alive)
{
  if (*alive != NULL) {
    scsn_life *cell = *alive;
    cell->gen++;
    cell->next_free = (scsn_life *)pp->life_free;
    pp->life_free = cell;
    *alive = NULL;
  }
  scsn_node *q = node_of(*head, id);
  if (q != NULL && q->p == p)
    q->p = NULL;
}

int scsn_reader_gone(PLOVEX *plovex, const scsn_life *alive, uint64_t gen, int *dead_told,
                     const double *i_id, const char *text)
{
  if (alive == NULL || alive->gen == gen)
    return 0;
  if (!*dead_told) {
    *dead_told = 1;
    plovex->Message(plovex, text, scsn_trunc(*i_id));
  }
  return 1;
}

const double *scsn_window_for(PLOVEX *plovex, SCANSYN_GLOBALS *pp, double **family,
                              int32_t *family_len, int32_t len, int zeroed)
{
  if (*family == NULL) {
    *family = (double *)engine_block(plovex, (size_t)len * sizeof(double), zeroed);
    *family_len = len;
    scsn_window(*family, len);
  }
  if (len <= *family_len)
    return *family;
  for (scsn_window_node *q = (scsn_window_node *)pp->windows; q != NULL; q = q->next) {
    if (q->len == len)
      return q->w;
  }
  scsn_window_node *q = (scsn_window_node *)plovex->Calloc(plovex, sizeof(scsn_window_node));
  q->len = len;
  q->w = (double *)plovex->Calloc(plovex, (size_t)len * sizeof(double));
  scsn_window(q->w, len);
  q->next = (scsn_window_node *)pp->windows;
  pp->windows = q;
  return q->w;
}

int scsn_output_table(PLOVEX *plovex, int id, double **out, int32_t len)
{
  /* INT_MIN has no negation: it names no table. */
  if (id == INT_MIN)
    return 0;
  return plovex->GetTable(plovex, out, -id) >= len;
}

/* ------------------------------------------------------------------------
 * Conversions, the window, the output table and parameter tables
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

/* ------------------------------------------------------------------------
 * The trajectory scanner of scans and xscans
 * ---------------------------------------------------------------------- */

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
   * points as that; a run of consecutive masses in a period of at most 64
   * samples finds only the points the period reads. */
  const int64_t reads = (int64_t)n * oscil_interp;
  const bool by_run = run && (n <= 64 || (int64_t)tlen + 4 <= 4 * reads);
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
