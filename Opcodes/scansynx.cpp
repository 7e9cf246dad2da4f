/*
 * scansynx.cpp - extended scanned synthesis: xscanu networks whose springs
 * come from a connectivity bit matrix and share one stiffness, the xscans
 * trajectory scanner, and xscanmap / xscansmap for one mass at control rate.
 *
 * Written as a plain C-style plug-in: records and free functions, the host
 * reached only through the PLOVEX handle.
 */
#include "scansyn.h"
#include "scansyn_frame.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

namespace {

/* ------------------------------------------------------------------------ */
/* Registry of xscanu networks: the shared code of scansyn_frame.cpp on      */
/* scsnx_list, whose nodes (scsnx_elem) come from Malloc.                    */
/* ------------------------------------------------------------------------ */

/* Find the network registered under id.  On failure the look-up has told
 * InitError; it gives NULL and that status in *status. */
PSCSNUX *listget(PLOVEX *plovex, int id, int *status)
{
  SCANSYN_GLOBALS *pp = scansyn_getGlobals(plovex);
  return (PSCSNUX *)scsn_listget(plovex, pp->scsnx_list, id, "xscans: No scan synthesis net specified",
                                 0, status);
}

/* End notice of a registered network. */
void scsnux_ended(PLOVEX *plovex, void *userdata)
{
  (void)plovex;
  PSCSNUX *p = (PSCSNUX *)userdata;
  scsn_unregister(p->pp, &p->pp->scsnx_list, p->id, p, &p->alive);
}

int scsnux_register(PLOVEX *plovex, PSCSNUX *p)
{
  return scsn_register(plovex, p->pp, &p->pp->scsnx_list, &p->h, p->id, p, 0, &p->alive, &p->alive_gen,
                       scsnux_ended, "xscanu: cannot watch network %d");
}

/* ------------------------------------------------------------------------ */
/* Connectivity matrix                                                       */
/* ------------------------------------------------------------------------ */

const char MATRIX_HEAD_LF[] = "<MATRIX>\n";
const char MATRIX_HEAD_CRLF[] = "<MATRIX>\r\n";
const char MATRIX_TAIL_LF[] = "</MATRIX>\n";
const char MATRIX_TAIL_CRLF[] = "</MATRIX>\r\n";
const int MATRIX_NAME_MAX = 256; /* bytes of the name buffer, the zero included */

/* Compare the n bytes of lit with the text at s, which ends at end.  0 when
 * they match; otherwise the sign of the first differing byte taken as
 * unsigned, or -1 when the text ends first. */
int scsnux_compare(const char *s, const char *end, const char *lit, size_t n)
{
  size_t avail = (size_t)(end - s);
  for (size_t k = 0; k < n; k++) {
    if (k >= avail)
      return -1;
    unsigned char a = (unsigned char)s[k], b = (unsigned char)lit[k];
    if (a != b)
      return a < b ? -1 : 1;
  }
  return 0;
}

bool scsnux_starts_with(const char *s, const char *end, const char *lit)
{
  return scsnux_compare(s, end, lit, strlen(lit)) == 0;
}

bool scsnux_is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* Read one decimal integer at *cur as "%d" does: white space skipped, an
 * optional sign, at least one digit.  Never reads at or past end.  A value
 * beyond the int range saturates at INT_MIN / INT_MAX.  On success *cur moves
 * past the number; returns false, leaving *cur alone, when no integer stands
 * there. */
bool scsnux_read_int(const char **cur, const char *end, int *out)
{
  const char *s = *cur;
  while (s < end && scsnux_is_space(*s))
    s++;
  bool negative = false;
  if (s < end && (*s == '+' || *s == '-')) {
    negative = (*s == '-');
    s++;
  }
  if (s >= end || *s < '0' || *s > '9')
    return false;
  const int64_t limit = (int64_t)INT32_MAX + 1;
  int64_t mag = 0;
  for (; s < end && *s >= '0' && *s <= '9'; s++) {
    if (mag < limit)
      mag = mag * 10 + (*s - '0');
  }
  if (mag > limit)
    mag = limit;
  int64_t v = negative ? -mag : mag;
  if (v > INT32_MAX)
    v = INT32_MAX;
  *out = (int)v;
  *cur = s;
  return true;
}

/* The cursor moved past the next line feed at or after it, or end. */
const char *scsnux_next_line(const char *s, const char *end)
{
  const void *lf = memchr(s, '\n', (size_t)(end - s));
  return lf == NULL ? end : (const char *)lf + 1;
}

/* Words of a len x len bit matrix, and their byte size. */
size_t scsnux_matrix_bytes(int32_t len)
{
  uint64_t bits = (uint64_t)len * (uint64_t)len;
  return (size_t)(4 * ((bits + 31) / 32));
}

void scsnux_matrix_alloc(PLOVEX *plovex, PSCSNUX *p)
{
  plovex->AuxAlloc(plovex, scsnux_matrix_bytes(p->len), &p->aux_f);
  p->f = (uint32_t *)p->aux_f.auxp;
}

void scsnux_matrix_set(uint32_t *f, uint64_t n)
{
  f[n >> 5] |= (uint32_t)1 << (n & 31);
}

/* Say that the text does not begin with a header, showing what it begins
 * with: at most 12 bytes, fewer when the text ends or holds a zero byte. */
void scsnux_matrix_bad_header(PLOVEX *plovex, const char *begin, const char *end, int r)
{
  char shown[13];
  size_t n = 0;
  while (n < 12 && begin + n < end && begin[n] != '\0') {
    shown[n] = begin[n];
    n++;
  }
  shown[n] = '\0';
  plovex->Message(plovex, "%d: Looking for (%d) %s Found %.12s\n", r, 9, MATRIX_HEAD_LF, shown);
}

/* Matrix from the text file named by i_f. */
int scsnux_matrix_file(PLOVEX *plovex, PSCSNUX *p)
{
  const char *given = (const char *)p->i_f;
  size_t given_len = strlen(given);
  if (given_len >= (size_t)MATRIX_NAME_MAX) {
    int shown = given_len > (size_t)INT32_MAX ? INT32_MAX : (int)given_len;
    return plovex->InitError(plovex,
                             plovex->LocalizeString("scanux: matrix file name is too long (%d bytes, at most 255)"),
                             shown);
  }
  char name[MATRIX_NAME_MAX];
  memcpy(name, given, given_len + 1);

  MEMFIL *mfp = plovex->ldmemfile2(plovex, name, 50);
  if (mfp == NULL)
    return plovex->InitError(plovex, plovex->LocalizeString("SCANU cannot load %s"), name);

  const char *cur = mfp->beginp;
  const char *end = mfp->endp;
  if (scsnux_compare(cur, end, MATRIX_HEAD_LF, 9) == 0) {
    cur += 9;
  } else {
    int r = scsnux_compare(cur, end, MATRIX_HEAD_CRLF, 10);
    if (r != 0) {
      scsnux_matrix_bad_header(plovex, cur, end, r);
      return plovex->InitError(plovex, "Not a valid matrix");
    }
    cur += 10;
  }

  scsnux_matrix_alloc(plovex, p);
  int32_t len = p->len;
  while (cur < end) {
    if (scsnux_starts_with(cur, end, MATRIX_TAIL_LF) || scsnux_starts_with(cur, end, MATRIX_TAIL_CRLF))
      break;
    const char *num = cur;
    int i, j;
    if (!scsnux_read_int(&num, end, &i) || !scsnux_read_int(&num, end, &j))
      break;
    if (i >= 0 && i < len && j >= 0 && j < len)
      scsnux_matrix_set(p->f, (uint64_t)i * (uint64_t)len + (uint64_t)j);
    else
      plovex->Message(plovex, "(%d,%d) is out of range\n", i, j);
    cur = scsnux_next_line(cur, end);
  }
  return 0;
}

/* Matrix from table i_f: every pair joined; only the table's length counts. */
int scsnux_matrix_table(PLOVEX *plovex, PSCSNUX *p)
{
  FUNC *ftp = plovex->FTFind(plovex, p->i_f);
  if (ftp == NULL)
    return init_fail(plovex, "scanux: Could not find ifnstiff table");
  int32_t len = p->len;
  if ((int64_t)ftp->flen < (int64_t)len * (int64_t)len)
    return init_fail(plovex, "scanux: Spring matrix is too small");
  scsnux_matrix_alloc(plovex, p);
  /* len * len <= flen fits an int32 here, so every bit number does too. */
  int n = 0;
  for (int i = 0; i < len; i++) {
    for (int j = 0; j < len; j++, n++) {
      int wd = n >> 5, bt = n & 31;
      plovex->Message(plovex, "%.0f: %d %d -> wd%d/bt%d\n", *p->i_f, i, j, wd, bt);
      p->f[wd] |= (uint32_t)1 << bt;
    }
  }
  return 0;
}

int scsnux_matrix(PLOVEX *plovex, PSCSNUX *p)
{
  if (p->h.optext != NULL && p->h.optext->t.xincod_str != 0)
    return scsnux_matrix_file(plovex, p);
  return scsnux_matrix_table(plovex, p);
}

/* ------------------------------------------------------------------------ */
/* Hammer                                                                    */
/* ------------------------------------------------------------------------ */

/* Lay the shape of table |i_init|, times sgn, centred at pos x len, into
 * x2, x3 and x1. */
int scsnux_hammer(PLOVEX *plovex, PSCSNUX *p, double pos, double sgn)
{
  int32_t len = p->len;
  double fno = fabs(*p->i_init);
  FUNC *fi = plovex->FTFind(plovex, &fno);
  if (fi == NULL)
    return init_fail(plovex, "scanux: Could not find ifninit ftable");
  const double *shape = fi->ftable;
  double *x1 = p->x1, *x2 = p->x2, *x3 = p->x3;
  int32_t mass;
  const int32_t count = scsn_hammer_span(len, fi->flen, pos, &mass);
  for (int32_t k = 0; k < count; k++) {
    double e = sgn * shape[k];
    x2[mass] = x2[mass] + e;
    x3[mass] = x3[mass] + e;
    x1[mass] = x1[mass] + e;
    if (++mass == len)
      mass = 0;
  }
  return 0;
}

/* ------------------------------------------------------------------------ */
/* xscanu set-up                                                             */
/* ------------------------------------------------------------------------ */

/* Copy the initial-shape table into x0, x1 and x2. */
int scsnux_initw(PLOVEX *plovex, PSCSNUX *p)
{
  FUNC *fi = plovex->FTFind(plovex, p->i_init);
  if (fi == NULL)
    return init_fail(plovex, "scanux: Could not find ifnnit ftable");
  if (fi->flen != p->len)
    return init_fail(plovex, "scanux: Init table has bad size");
  for (int32_t i = 0; i < p->len; i++) {
    p->x0[i] = fi->ftable[i];
    p->x1[i] = fi->ftable[i];
    p->x2[i] = fi->ftable[i];
  }
  return 0;
}

const char *const SAME_LENGTH = "scanux: Parameter tables should all have the same length";

void scsnux_state(PLOVEX *plovex, PSCSNUX *p)
{
  size_t len = (size_t)p->len;
  plovex->AuxAlloc(plovex, 6 * len * sizeof(double), &p->aux_x);
  double *x = (double *)p->aux_x.auxp;
  p->x0 = x;
  p->x1 = x + len;
  p->x2 = x + 2 * len;
  p->ext = x + 3 * len;
  p->v = x + 4 * len;
  p->x3 = x + 5 * len;
  for (size_t i = 0; i < len; i++)
    p->x0[i] = p->x1[i] = p->x2[i] = p->ext[i] = p->x3[i] = 0.0;
}

/* Initial shape: two strikes, one strike, or a copied table. */
int scsnux_shape(PLOVEX *plovex, PSCSNUX *p)
{
  if (scsn_trunc(*p->i_init) < 0) {
    int st = scsnux_hammer(plovex, p, *p->i_l, 1.0);
    if (st != 0)
      return st;
    return scsnux_hammer(plovex, p, *p->i_r, -1.0);
  }
  if (*p->i_id < 0.0) {
    (void)scsnux_hammer(plovex, p, 0.5, 1.0);
    return 0;
  }
  return scsnux_initw(plovex, p);
}

int scsnux_init(PLOVEX *plovex, PSCSNUX *p)
{
  int st = 0;
  FUNC *fm = plovex->FTFind(plovex, p->i_m);
  if (fm == NULL)
    return init_fail(plovex, "scanux: Could not find ifnmass table");
  p->len = fm->flen;
  p->m = fm->ftable;
  if (p->len <= 0)
    return init_fail(plovex, "scanux: Mass table is empty");

  /* A failed check leaves its field as it was. */
  double *c = scsn_param_table(plovex, p->i_c, p->len, "scanux: Could not find ifncentr table", SAME_LENGTH,
                               &st);
  if (c == NULL)
    return st;
  p->c = c;
  double *d = scsn_param_table(plovex, p->i_d, p->len, "scanux: Could not find ifndamp table", SAME_LENGTH,
                               &st);
  if (d == NULL)
    return st;
  p->d = d;
  if ((st = scsnux_matrix(plovex, p)) != 0)
    return st;

  p->plan = scsn_plan_extended(plovex, &p->aux_plan, p->f, p->len, p->i_init);

  scsnux_state(plovex, p);
  if ((st = scsnux_shape(plovex, p)) != 0)
    return st;

  double *vel = scsn_param_table(plovex, p->i_v, p->len, "scanux: Could not find ifnvel table", SAME_LENGTH,
                                 &st);
  if (vel == NULL)
    return st;
  for (int32_t i = 0; i < p->len; i++)
    p->v[i] = vel[i];

  p->rate = *p->i_rate * plovex->esr;
  p->idx = 0;
  p->exti = 0;

  if (*p->i_disp != 0.0) {
    p->win = plovex->Calloc(plovex, sizeof(WINDAT));
    plovex->dispset(plovex, (WINDAT *)p->win, p->x1, p->len, plovex->LocalizeString("Mass displacement"), 0,
                    plovex->LocalizeString("Scansynth window"));
  }

  p->pp = scansyn_getGlobals(plovex);
  p->ewin_use = scsn_window_for(plovex, p->pp, &p->pp->ewinx, &p->pp->ewinx_len, p->len, 0);

  p->id = scsn_trunc(*p->i_id);
  if (p->id >= 0)
    return scsnux_register(plovex, p);
  if (scsn_output_table(plovex, p->id, &p->out, p->len))
    return 0;
  return init_fail(plovex, "xscanu: invalid id table");
}

/* ------------------------------------------------------------------------ */
/* xscanu update                                                             */
/* ------------------------------------------------------------------------ */

/* The pull on mass i: (x1[j] - x1[i]) x kf summed over the set bits of its
 * row, which starts at bit row0, for j ascending.  The row is read a word
 * at a time and only set bits are visited, in the same order. */
double scsnux_springs(const uint32_t *f, uint64_t row0, int32_t len, const double *x1, int32_t i, double kf)
{
  double a = 0.0;
  const uint64_t end = row0 + (uint64_t)len;
  for (uint64_t n = row0; n < end;) {
    const unsigned shift = (unsigned)(n & 31);
    uint64_t span = 32 - shift;
    uint32_t word = f[n >> 5] >> shift;
    if (end - n < span) {
      span = end - n;
      word &= ((uint32_t)1 << span) - 1;
    }
    while (word != 0) {
      const int32_t j = (int32_t)(n - row0) + __builtin_ctz(word);
      a = a + (x1[j] - x1[i]) * kf;
      word &= word - 1;
    }
    n += span;
  }
  return a;
}

/* One step of every mass, then the history shifted by copying. */
void scsnux_step(PLOVEX *plovex, PSCSNUX *p, int32_t *exti_io, FUNC **shape)
{
  /* The fast step answers for itself; where it cannot, the straightforward one runs. */
  if (p->plan == NULL || !scsn_step_fast(plovex, p, (const double *)NULL, *exti_io, shape)) {
    const int32_t len = p->len;
    const double *ew = p->ewin_use;
    const double *ext = p->ext;
    const uint32_t *f = p->f;
    const double *m = p->m, *c = p->c, *d = p->d;
    double *x0 = p->x0, *x1 = p->x1, *x2 = p->x2, *x3 = p->x3, *v = p->v;
    int32_t exti = *exti_io;

    for (int32_t i = 0; i < len; i++) {
      v[i] = v[i] + ew[i] * ext[exti];
      if (++exti >= len)
        exti = 0;
      (void)scsnux_hammer(plovex, p, *p->k_x, *p->k_y);
      const double a = scsnux_springs(f, (uint64_t)i * (uint64_t)len, len, x1, i, *p->k_f);
      v[i] = v[i] + (a + d[i] * *p->k_d * (x1[i] - x2[i]) - c[i] * *p->k_c * x1[i]) / (m[i] * *p->k_m);
      x0[i] = x0[i] + v[i];
    }
    for (int32_t j = 0; j < len; j++) {
      x3[j] = x2[j];
      x2[j] = x1[j];
      x1[j] = x0[j];
    }
    *exti_io = exti;
  }
  if (*p->i_disp != 0.0 && p->win != NULL)
    plovex->display(plovex, (WINDAT *)p->win);
}

int scsnux(PLOVEX *plovex, PSCSNUX *p)
{
  const int32_t len = p->len;
  int32_t exti = p->exti;
  int32_t idx = p->idx;
  const double rate = p->rate;
  if (p->pp == NULL)
    return plovex->PerfError(plovex, plovex->LocalizeString("xscanu: not initialised"));

  const double r = 1.0 / rate;
  FUNC *shape = NULL; /* the hammer's table, found at the call's first update */
  const double *a_ext = p->a_ext;
  double *ext = p->ext;
  const int n = plovex->ksmps;
  for (int s = 0; s < n; s++) {
    const int quiet = scsn_quiet_samples(p->plan != NULL, p->id, ext, len, &exti, &idx, rate, a_ext, s, n, 1);
    if (quiet > 0) {
      s += quiet - 1;
      continue;
    }
    ext[exti] = a_ext[s];
    if (++exti >= len)
      exti = 0;
    if (!(rate > (double)idx)) {
      scsnux_step(plovex, p, &exti, &shape);
      idx = 0;
    }
    if (p->id < 0)
      scsn_write_output(p->plan, p->out, p->x1, p->x2, p->x3, len, scsn_fraction(idx * r, rate));
    if (idx < INT32_MAX)
      idx++;
  }
  p->idx = idx;
  p->exti = exti;
  return 0;
}

/* ------------------------------------------------------------------------ */
/* Readers: xscans, xscanmap, xscansmap                                      */
/* ------------------------------------------------------------------------ */

/* Find a reader's network by i_id and keep it with its lifetime cell. */
template <class Rec>
int scsnx_attach(PLOVEX *plovex, Rec *p)
{
  int st = 0;
  PSCSNUX *q = listget(plovex, scsn_trunc(*p->i_id), &st);
  if (q == NULL)
    return st;
  p->p = q;
  p->alive = q->alive;
  p->alive_gen = q->alive_gen;
  p->dead_told = 0;
  return 0;
}

int scsnsx_init(PLOVEX *plovex, PSCSNSX *p)
{
  int st = scsnx_attach(plovex, p);
  if (st != 0 || p->p == NULL)
    return st;
  st = scsn_trajectory_init(plovex, p->i_trj, p->interp, p->p->len,
                            "scsn: Trajectory table includes values out of range", &p->aux_t, &p->t,
                            &p->tlen, &p->oscil_interp, &p->fix, &p->phs);
  if (st == 0)
    scsn_scan_prepare(plovex, p->t, p->tlen, p->p->len, &p->kern, &p->aux_pt, &p->pt, &p->run);
  return st;
}

int scsnsx(PLOVEX *plovex, PSCSNSX *p)
{
  const int n = plovex->ksmps;
  const PSCSNUX *q = p->p;
  if (q == NULL ||
      scsn_reader_gone(plovex, p->alive, p->alive_gen, &p->dead_told, p->i_id, "xscans: network %d has ended; output is silent\n")) {
    for (int i = 0; i < n; i++)
      p->a_out[i] = 0.0;
    return 0;
  }
  scsn_scan_with(p->kern, p->pt, p->run, q->len, p->t, p->tlen, p->oscil_interp, p->fix, &p->phs, *p->k_amp, *p->k_freq, q->x1,
                 q->x2, q->x3, q->idx, q->rate, p->a_out, n);
  return 0;
}

int scsnmapx_init(PLOVEX *plovex, PSCSNMAPX *p)
{
  return scsnx_attach(plovex, p);
}

/* The mass that k_which names, or -1 when it names none of the network. */
int32_t scsnmapx_mass(const PSCSNMAPX *p)
{
  int which = scsn_trunc(*p->k_which);
  return (which >= 0 && which < p->p->len) ? which : -1;
}

int scsnmapx(PLOVEX *plovex, PSCSNMAPX *p)
{
  if (p->p == NULL || scsn_reader_gone(plovex, p->alive, p->alive_gen, &p->dead_told, p->i_id,
                                    "xscanmap: network %d has ended; outputs are held at 0\n")) {
    *p->k_pos = 0.0;
    *p->k_vel = 0.0;
    return 0;
  }
  int32_t which = scsnmapx_mass(p);
  if (which < 0)
    return 0;
  *p->k_pos = p->p->x0[which] * *p->k_pamp;
  *p->k_vel = p->p->v[which] * *p->k_vamp;
  return 0;
}

int scsnsmapx(PLOVEX *plovex, PSCSNMAPX *p)
{
  if (p->p == NULL || scsn_reader_gone(plovex, p->alive, p->alive_gen, &p->dead_told, p->i_id,
                                    "xscansmap: network %d has ended; writes are dropped\n"))
    return 0;
  int32_t which = scsnmapx_mass(p);
  if (which < 0)
    return 0;
  p->p->x0[which] = *p->k_pos / *p->k_pamp;
  p->p->v[which] = *p->k_vel / *p->k_vamp;
  return 0;
}

/* ------------------------------------------------------------------------ */
/* Opcode table                                                              */
/* ------------------------------------------------------------------------ */

const OENTRY localops[] = {
    {"xscanu", sizeof(PSCSNUX), 5, "", "iiiiSiikkkkiikkaii", opcall<PSCSNUX, scsnux_init>, NULL,
     opcall<PSCSNUX, scsnux>, NULL, 0},
    {"xscans", sizeof(PSCSNSX), 5, "a", "kkiio", opcall<PSCSNSX, scsnsx_init>, NULL, opcall<PSCSNSX, scsnsx>, NULL, 0},
    {"xscanmap", sizeof(PSCSNMAPX), 3, "kk", "ikko", opcall<PSCSNMAPX, scsnmapx_init>, opcall<PSCSNMAPX, scsnmapx>,
     NULL, NULL, 0},
    {"xscansmap", sizeof(PSCSNMAPX), 3, "", "kkikko", opcall<PSCSNMAPX, scsnmapx_init>, opcall<PSCSNMAPX, scsnsmapx>,
     NULL, NULL, 0},
};

} /* namespace */

extern "C" PLOVEX_EXPORT int scansynx_init_(PLOVEX *plovex)
{
  return plovex->AppendOpcodes(plovex, localops, (int)(sizeof(localops) / sizeof(localops[0])));
}
