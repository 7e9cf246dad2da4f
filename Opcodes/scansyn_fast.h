/*
 * scansyn_fast.h - the fast update and scan kernels of both families.
 *
 * Every kernel gives exactly the bits of the straightforward loops in
 * scansyn.cpp, scansynx.cpp and scansyn_frame.cpp, which stay beside them
 * as the reference: masses are updated side by side in blocks, each mass
 * with its own accumulator summed over its springs in ascending column
 * order.
 *
 * A network's spring layout is fixed after set-up, so set-up lays it out
 * once as a plan: the rows in blocks of `lanes` masses, and for each block
 * the list of spring terms its masses take in turn (a plain ring of the
 * extended family needs neither: it is stepped as one loop).  The kernels
 * are built once per instruction set (plain, AVX2, AVX-512) from
 * scansyn_kernels.cpp and chosen at set-up for the processor found.
 *
 * Plain C records and free functions; nothing here calls the host.
 */
#ifndef SCANSYN_FAST_H
#define SCANSYN_FAST_H

#include <plovex/plovex.h>

#include <stddef.h>
#include <stdint.h>

/* The host global variable that a host may create (an int) to choose the
 * kernels of the networks set up from then on. */
#define SCANSYN_KERNELS_NAME "scansynKernels"

/* Kernel choices.  AUTO takes the widest the processor has; a choice the
 * processor lacks falls back to the widest it has below it. */
enum {
  SCSN_KERNELS_AUTO = 0,
  SCSN_KERNELS_REFERENCE = 1, /* the straightforward loops */
  SCSN_KERNELS_PLAIN = 2,     /* the blocked kernels, two lanes a vector */
  SCSN_KERNELS_AVX2 = 3,      /* four lanes a vector */
  SCSN_KERNELS_AVX512 = 4     /* eight lanes a vector */
};

/* Spring terms of a block: how the column of each lane is found. */
enum {
  SCSN_TERM_BCAST = 0,  /* every active lane reads column arg */
  SCSN_TERM_OFFSET = 1, /* lane l reads column r0 + l + arg; all lanes active */
  SCSN_TERM_GENERAL = 2, /* lane l reads cols[arg + l] */
  SCSN_TERM_WRAP = 3     /* lane l reads column (r0 + l + arg) mod len, arg in [0, len); all lanes active */
};

/* Block modes. */
enum {
  SCSN_BLOCK_SPARSE = 0, /* a list of terms, one per spring */
  SCSN_BLOCK_DENSE = 1   /* every column in order, zero stiffnesses included */
};

typedef struct scsn_term {
  int32_t kind;
  int32_t arg;
  uint32_t mask; /* bit l: lane l takes this term */
  int32_t pad;
} scsn_term;

typedef struct scsn_block {
  int32_t r0;     /* first mass */
  int32_t lanes;  /* masses in the block: `lanes` of the plan, fewer in the last */
  int32_t mode;   /* SCSN_BLOCK_* */
  int32_t nterms; /* sparse: number of terms */
  int64_t term0;  /* sparse: first term in terms */
  int64_t coef0;  /* dense family: first coefficient (lanes of the plan per term) */
  int32_t reader; /* the last block whose springs read x1 of this block during a step */
  int32_t pad;
} scsn_block;

struct scsn_kernels;

/* A network's plan: built at set-up in one block of instance memory. */
typedef struct scsn_plan {
  const struct scsn_kernels *k;
  int32_t len;
  int32_t lanes; /* masses per block */
  int32_t nblocks;
  int32_t family; /* 0 dense (stiffness per spring), 1 extended (one stiffness) */
  scsn_block *blocks;
  scsn_term *terms;
  int32_t *cols;   /* columns of general terms */
  double *coef;    /* dense family: the stiffness of each term, lane by lane */
  double *coefk;   /* dense family: coef x k_f, kept until k_f changes */
  int64_t ncoef;   /* dense family: how many values coef and coefk hold */
  uint64_t kf_bits; /* the k_f that coefk was made with */
  int32_t kf_valid;
  int32_t hv_rows;  /* hammered masses the scratch holds */
  int32_t wraps;    /* some term is SCSN_TERM_WRAP */
  int32_t ring;     /* extended family: mass i joined to i - 1 and i + 1 (mod len) alone, len >= 3 */
  double *hv;       /* scratch: positions of hammered masses, lane by lane */
} scsn_plan;

/* Everything one update step needs. */
typedef struct scsn_step_args {
  const scsn_plan *plan;
  const double *f; /* dense family: the stiffness copy, row by row */
  double kf, km, kc, kd;
  const double *ewin, *ext;
  int32_t exti;
  const double *m, *c, *d;
  double *x0, *x1, *x2, *x3, *v;
  /* The hammer: count elements of shape times ky, laid from mass first. */
  const double *shape;
  int32_t first, count;
  double ky;
  int32_t continuous; /* 0: every application after the first adds +-0 */
  /* The caller can take the history handed round: x3's array as x1, x1's
   * as x2, x2's as x3 (nothing holds on to them between steps). */
  int32_t may_turn;
} scsn_step_args;

/* Everything one control period of a scanner needs. */
typedef struct scsn_scan_args {
  const int32_t *t;
  int32_t tlen;
  int32_t order;
  double *phs;
  double inc; /* 0 <= inc < tlen */
  double u;
  double amp;
  const double *x1, *x2, *x3;
  double *out;
  int32_t n;
  int32_t len;     /* masses of the network */
  int32_t by_mass; /* find the position of every mass rather than of every point */
  int32_t run;     /* the trajectory is masses t[0], t[0] + 1, ...: its points are found in vectors */
  double *pt;      /* scratch of tlen + 4 values: positions along the trajectory */
  double *pm;      /* scratch of len values: positions of the masses */
} scsn_scan_args;

typedef struct scsn_kernels {
  const char *name;
  int32_t lanes; /* masses per block */
  /* Gives 1 when it has left the new positions in x3's array for the
   * caller to hand the arrays round (only where may_turn allows), 0 when
   * x1, x2 and x3 hold the history as the straightforward step leaves it. */
  int (*step)(const scsn_step_args *a);
  void (*scan)(const scsn_scan_args *a);
  void (*output)(double *out, const double *x1, const double *x2, const double *x3, int32_t len,
                 double t);
} scsn_kernels;

/* One table per instruction set (scansyn_kernels.cpp). */
extern const scsn_kernels scsn_kernels_plain;
#if defined(__x86_64__) || defined(__i386__)
extern const scsn_kernels scsn_kernels_avx2;
extern const scsn_kernels scsn_kernels_avx512;
#endif

/* The kernels for a choice (SCSN_KERNELS_*) on this processor; NULL for the
 * reference. */
const scsn_kernels *scsn_kernels_for(int choice);

/* The kernels the host asks for through SCANSYN_KERNELS_NAME, or the
 * widest this processor has; NULL for the reference. */
const scsn_kernels *scsn_kernels_chosen(PLOVEX *plovex);

/* Set-up: the plan of a network in a block of instance memory (aux), for
 * the kernels scsn_kernels_chosen gives; NULL for the reference.  i_init
 * names the hammer's shape table, whose length bounds the masses a
 * continuous hammer may reach in the fast path. */
scsn_plan *scsn_plan_dense(PLOVEX *plovex, AUXCH *aux, const double *f, int32_t len,
                           const double *i_init);
scsn_plan *scsn_plan_extended(PLOVEX *plovex, AUXCH *aux, const uint32_t *bits, int32_t len,
                              const double *i_init);

/* The dense family's coefficients times k_f, made again only when k_f
 * changes. */
void scsn_plan_stiffness(scsn_plan *pl, double kf);

#endif /* SCANSYN_FAST_H */
