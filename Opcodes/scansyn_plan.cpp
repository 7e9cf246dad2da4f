/*
 * scansyn_plan.cpp - choosing the kernels and laying a network's springs
 * out for them, once, at set-up.
 *
 * The rows go in blocks of `lanes` masses.  A block whose rows are mostly
 * joined is laid out dense: every column in order, its stiffness lane by
 * lane, zero stiffnesses included (the kernel sums those rows again the
 * straightforward way in the rare case that this makes a sum not a
 * number).  Any other block is a list of terms: the t-th spring of every
 * row, so each row still takes its springs in ascending column order.
 *
 * The one freedom taken: a row may take its first two springs in either
 * order.  Its sum starts at +0, and (0 + a) + b has the bits of (0 + b) + a
 * (addition commutes, and 0 + t only turns -0 into +0), so the rows at the
 * ends of a ring, whose first spring wraps round, can read the same
 * offset as their neighbours and the block reads whole vectors.
 */
#include "scansyn_fast.h"

#include <cstring>

const scsn_kernels *scsn_kernels_for(int choice)
{
  if (choice == SCSN_KERNELS_REFERENCE)
    return NULL;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512vl");
  const bool avx2 = __builtin_cpu_supports("avx2");
  if ((choice == SCSN_KERNELS_AUTO || choice == SCSN_KERNELS_AVX512) && avx512)
    return &scsn_kernels_avx512;
  if ((choice == SCSN_KERNELS_AUTO || choice >= SCSN_KERNELS_AVX2) && avx2)
    return &scsn_kernels_avx2;
#endif
  return &scsn_kernels_plain;
}

const scsn_kernels *scsn_kernels_chosen(PLOVEX *plovex)
{
  const int *choice = (const int *)plovex->QueryGlobalVariable(plovex, SCANSYN_KERNELS_NAME);
  return scsn_kernels_for(choice != NULL ? *choice : SCSN_KERNELS_AUTO);
}

namespace {

/* Carves aligned pieces out of one block: a first pass only counts. */
struct Carver {
  char *base;
  size_t used;
  void *take(size_t bytes)
  {
    used = (used + 63) & ~(size_t)63;
    void *p = base != NULL ? base + used : NULL;
    used += bytes;
    return p;
  }
};

/* Where the springs of one row are: the columns in ascending order. */
struct RowSource {
  const double *f;    /* dense family: len x len stiffnesses */
  const uint32_t *bits; /* extended family: len x len bits */
  int32_t len;

  bool joined(int32_t i, int32_t j) const
  {
    const uint64_t n = (uint64_t)i * (uint64_t)len + (uint64_t)j;
    if (f != NULL)
      return f[n] != 0.0;
    return ((bits[n >> 5] >> (n & 31)) & 1u) != 0;
  }
  double stiffness(int32_t i, int32_t j) const
  {
    return f != NULL ? f[(uint64_t)i * (uint64_t)len + (uint64_t)j] : 0.0;
  }
  /* The next joined column of row i at or after j, or len. */
  int32_t next(int32_t i, int32_t j) const
  {
    if (f != NULL) {
      const double *row = f + (uint64_t)i * (uint64_t)len;
      while (j < len && row[j] == 0.0)
        j++;
      return j;
    }
    const uint64_t row0 = (uint64_t)i * (uint64_t)len;
    while (j < len) {
      const uint64_t n = row0 + (uint64_t)j;
      const uint32_t word = bits[n >> 5] >> (n & 31);
      if (word != 0)
        return j + (int32_t)__builtin_ctz(word) < len ? j + (int32_t)__builtin_ctz(word) : len;
      j += 32 - (int32_t)(n & 31);
    }
    return len;
  }
  /* Whether every row i is joined to (i - 1) mod len and (i + 1) mod len
   * and nothing else: a plain ring, which the kernels step as one loop. */
  bool ring() const
  {
    if (f != NULL || len < 3)
      return false;
    for (int32_t i = 0; i < len; i++) {
      const int32_t p = i == 0 ? len - 1 : i - 1, q = i == len - 1 ? 0 : i + 1;
      const int32_t a = p < q ? p : q, b = p < q ? q : p;
      if (next(i, 0) != a || next(i, a + 1) != b || next(i, b + 1) != len)
        return false;
    }
    return true;
  }
  int32_t count(int32_t i) const
  {
    int32_t n = 0;
    for (int32_t j = next(i, 0); j < len; j = next(i, j + 1))
      n++;
    return n;
  }
};

/* The next term of a sparse block: the next spring of each of its n rows
 * (cursor holds each row's next column and moves on).  js receives the
 * column of each of the plan's lanes, -1 for a lane without a term. */
struct TermShape {
  uint32_t mask;
  int32_t kind;
  int32_t arg; /* the offset or the column */
};

/* Each lane's walk over its row's columns: cursor is the next column to
 * take; a row that takes its first two springs swapped holds the first in
 * then and the column after its second in resume. */
struct Walk {
  int32_t cursor[32];
  int32_t then[32];
  int32_t resume[32];
};

/* Column j of row i as an offset from i, modulo len: in [0, len). */
int32_t wrapped_offset(int32_t j, int32_t i, int32_t len)
{
  const int32_t o = j - i;
  return o < 0 ? o + len : o;
}

/* Sets the walks of a sparse block's n rows going, each row's first two
 * springs swapped where that lets it read the offset most of the block's
 * first springs read. */
void start_walk(const RowSource &src, int32_t r0, int32_t n, Walk &w)
{
  const int32_t len = src.len;
  int32_t second[32];
  for (int32_t l = 0; l < n; l++) {
    w.cursor[l] = src.next(r0 + l, 0);
    w.then[l] = w.resume[l] = -1;
    second[l] = w.cursor[l] < len ? src.next(r0 + l, w.cursor[l] + 1) : len;
  }
  int32_t best = -1, votes = 0;
  for (int32_t l = 0; l < n; l++) {
    if (w.cursor[l] >= len)
      continue;
    const int32_t o = wrapped_offset(w.cursor[l], r0 + l, len);
    int32_t k = 0;
    for (int32_t m = 0; m < n; m++)
      k += w.cursor[m] < len && wrapped_offset(w.cursor[m], r0 + m, len) == o;
    if (k > votes) {
      votes = k;
      best = o;
    }
  }
  if (best < 0)
    return;
  for (int32_t l = 0; l < n; l++) {
    const int32_t a = w.cursor[l], b = second[l];
    if (a >= len || b >= len || wrapped_offset(a, r0 + l, len) == best ||
        wrapped_offset(b, r0 + l, len) != best)
      continue;
    w.cursor[l] = b;
    w.then[l] = a;
    w.resume[l] = src.next(r0 + l, b + 1);
  }
}

TermShape walk_term(const RowSource &src, int32_t r0, int32_t n, int32_t lanes, Walk &w, int32_t *js)
{
  const int32_t len = src.len;
  TermShape t = {0, SCSN_TERM_GENERAL, 0};
  bool all = n == lanes, same_off = true, same_wrap = true, same_col = true, have = false;
  int32_t off = 0, wrap = 0, col = -1;
  for (int32_t l = 0; l < lanes; l++) {
    js[l] = -1;
    if (l >= n || w.cursor[l] >= len) {
      all = false;
      continue;
    }
    const int32_t j = w.cursor[l];
    js[l] = j;
    t.mask |= 1u << l;
    if (!have) {
      off = j - (r0 + l);
      wrap = wrapped_offset(j, r0 + l, len);
      col = j;
      have = true;
    } else {
      same_off = same_off && j - (r0 + l) == off;
      same_wrap = same_wrap && wrapped_offset(j, r0 + l, len) == wrap;
      same_col = same_col && j == col;
    }
    if (w.then[l] >= 0) {
      w.cursor[l] = w.then[l];
      w.then[l] = -1;
    } else if (w.resume[l] >= 0) {
      w.cursor[l] = w.resume[l];
      w.resume[l] = -1;
    } else {
      w.cursor[l] = src.next(r0 + l, j + 1);
    }
  }
  if (all && same_off) {
    t.kind = SCSN_TERM_OFFSET;
    t.arg = off;
  } else if (all && same_wrap) {
    t.kind = SCSN_TERM_WRAP;
    t.arg = wrap;
  } else if (same_col) {
    t.kind = SCSN_TERM_BCAST;
    t.arg = col;
  }
  return t;
}

/* Lays the plan out into c (counting only, when c.base is NULL). */
scsn_plan *lay_out(Carver &c, const RowSource &src, int32_t lanes, int32_t hv_rows, int32_t family)
{
  const int32_t len = src.len;
  const int32_t nblocks = (len + lanes - 1) / lanes;
  scsn_plan *pl = (scsn_plan *)c.take(sizeof(scsn_plan));
  scsn_block *blocks = (scsn_block *)c.take((size_t)nblocks * sizeof(scsn_block));

  /* First the shape of every block, from its rows' spring counts. */
  int64_t nterms = 0, ncoef = 0, ncols = 0;
  Walk walk;
  for (int32_t b = 0; b < nblocks; b++) {
    const int32_t r0 = b * lanes;
    const int32_t n = len - r0 < lanes ? len - r0 : lanes;
    int32_t most = 0;
    for (int32_t l = 0; l < n; l++) {
      const int32_t k = src.count(r0 + l);
      most = k > most ? k : most;
    }
    const bool dense = family == 0 && 2 * (int64_t)most >= len;
    scsn_block blk;
    blk.r0 = r0;
    blk.lanes = n;
    blk.mode = dense ? SCSN_BLOCK_DENSE : SCSN_BLOCK_SPARSE;
    blk.nterms = dense ? 0 : most;
    blk.term0 = nterms;
    blk.coef0 = ncoef;
    blk.reader = b;
    blk.pad = 0;
    nterms += blk.nterms;
    if (family == 0)
      ncoef += (int64_t)(dense ? len : most) * lanes;
    if (!dense) {
      /* Count the terms that need a column per lane. */
      int32_t js[32];
      start_walk(src, r0, n, walk);
      for (int32_t t = 0; t < most; t++) {
        if (walk_term(src, r0, n, lanes, walk, js).kind == SCSN_TERM_GENERAL)
          ncols += lanes;
      }
    }
    if (blocks != NULL)
      blocks[b] = blk;
  }

  scsn_term *terms = (scsn_term *)c.take((size_t)nterms * sizeof(scsn_term));
  int32_t *cols = (int32_t *)c.take((size_t)ncols * sizeof(int32_t));
  double *coef = (double *)c.take((size_t)ncoef * sizeof(double));
  double *coefk = (double *)c.take((size_t)ncoef * sizeof(double));
  double *hv = (double *)c.take((size_t)hv_rows * (size_t)lanes * sizeof(double));
  if (c.base == NULL)
    return NULL;

  pl->k = NULL;
  pl->len = len;
  pl->lanes = lanes;
  pl->nblocks = nblocks;
  pl->ncoef = ncoef;
  pl->family = family;
  pl->blocks = blocks;
  pl->terms = terms;
  pl->cols = cols;
  pl->coef = coef;
  pl->coefk = coefk;
  pl->kf_bits = 0;
  pl->kf_valid = 0;
  pl->hv_rows = hv_rows;
  pl->wraps = 0;
  pl->ring = family == 1 && src.ring();
  pl->hv = hv;

  /* Block b reads x1 of the block that holds column j. */
  auto reads = [&](int32_t b, int32_t j) {
    scsn_block &owner = blocks[j / lanes];
    owner.reader = owner.reader > b ? owner.reader : b;
  };
  int64_t colpos = 0;
  for (int32_t b = 0; b < nblocks; b++) {
    const scsn_block &blk = blocks[b];
    const int32_t r0 = blk.r0, n = blk.lanes;
    if (blk.mode == SCSN_BLOCK_DENSE) {
      double *cf = coef + blk.coef0;
      for (int32_t j = 0; j < len; j++)
        for (int32_t l = 0; l < lanes; l++)
          cf[(size_t)j * lanes + l] = l < n ? src.stiffness(r0 + l, j) : 0.0;
      for (int32_t j = 0; j < len; j += lanes)
        reads(b, j);
      continue;
    }
    start_walk(src, r0, n, walk);
    for (int32_t t = 0; t < blk.nterms; t++) {
      int32_t js[32];
      const TermShape shape = walk_term(src, r0, n, lanes, walk, js);
      scsn_term &term = terms[blk.term0 + t];
      term.kind = shape.kind;
      term.arg = shape.arg;
      term.mask = shape.mask;
      term.pad = 0;
      pl->wraps = pl->wraps || shape.kind == SCSN_TERM_WRAP;
      /* A run that wraps round is read from a copy of x1's ends made
       * before the step. */
      const bool from_ends = shape.kind == SCSN_TERM_WRAP && (r0 + shape.arg) % len + lanes > len;
      for (int32_t l = 0; l < lanes && !from_ends; l++)
        if (js[l] >= 0)
          reads(b, js[l]);
      if (shape.kind == SCSN_TERM_GENERAL) {
        term.arg = (int32_t)colpos;
        for (int32_t l = 0; l < lanes; l++)
          cols[colpos + l] = js[l] >= 0 ? js[l] : 0; /* a lane without a term reads mass 0 */
        colpos += lanes;
      }
      if (family == 0) {
        double *cf = coef + blk.coef0 + (int64_t)t * lanes;
        for (int32_t l = 0; l < lanes; l++)
          cf[l] = js[l] >= 0 ? src.stiffness(r0 + l, js[l]) : 0.0;
      }
    }
  }
  return pl;
}

/* The plan of a network for the kernels the host chose.  Its scratch for
 * a continuous hammer holds as many masses as a strike of the shape table
 * |i_init| reaches (none when there is no such table now). */
scsn_plan *build(PLOVEX *plovex, AUXCH *aux, const RowSource &src, const double *i_init, int32_t family)
{
  const scsn_kernels *k = scsn_kernels_chosen(plovex);
  if (k == NULL || src.len <= 0 || k->lanes > 32)
    return NULL;
  double tno = __builtin_fabs(*i_init);
  const FUNC *shape = plovex->FTFind(plovex, &tno);
  int32_t hv_rows = shape != NULL ? shape->flen : 0;
  if (hv_rows > src.len)
    hv_rows = src.len;
  if (hv_rows < 0)
    hv_rows = 0;
  Carver count = {NULL, 0};
  lay_out(count, src, k->lanes, hv_rows, family);
  plovex->AuxAlloc(plovex, count.used + 64, aux);
  char *base = (char *)aux->auxp;
  base += (64 - ((uintptr_t)base & 63)) & 63;
  Carver fill = {base, 0};
  scsn_plan *pl = lay_out(fill, src, k->lanes, hv_rows, family);
  pl->k = k;
  return pl;
}

} // namespace

scsn_plan *scsn_plan_dense(PLOVEX *plovex, AUXCH *aux, const double *f, int32_t len,
                           const double *i_init)
{
  RowSource src = {f, NULL, len};
  return build(plovex, aux, src, i_init, 0);
}

scsn_plan *scsn_plan_extended(PLOVEX *plovex, AUXCH *aux, const uint32_t *bits, int32_t len,
                              const double *i_init)
{
  RowSource src = {NULL, bits, len};
  return build(plovex, aux, src, i_init, 1);
}

void scsn_plan_stiffness(scsn_plan *pl, double kf)
{
  uint64_t bits;
  std::memcpy(&bits, &kf, sizeof bits);
  if (pl->kf_valid && bits == pl->kf_bits)
    return;
  /* The same one multiplication the straightforward sum makes per term. */
  for (int64_t i = 0; i < pl->ncoef; i++)
    pl->coefk[i] = pl->coef[i] * kf;
  pl->kf_bits = bits;
  pl->kf_valid = 1;
}
