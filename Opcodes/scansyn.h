/*
 * scansyn.h - scanned synthesis: the records of the dense family (scanu,
 * scans) and of the extended family (xscanu, xscans, xscanmap, xscansmap),
 * each family's registration and the module entry points.  What both
 * families share is in scansyn_frame.h.
 */
#ifndef SCANSYN_H
#define SCANSYN_H

#include "scansyn_frame.h"

#include <stdint.h>

/* scanu: a network with a full len x len stiffness matrix. */
typedef struct PSCSNU {
  OPDS h;
  double *i_init, *i_rate, *i_v, *i_m, *i_f, *i_c, *i_d;
  double *k_m, *k_f, *k_c, *k_d;
  double *i_l, *i_r, *k_x, *k_y;
  double *a_ext, *i_disp, *i_id;
  AUXCH aux_f;
  AUXCH aux_x;
  double *x0, *x1, *x2, *x3, *ext, *v;
  double rate;
  double *m;
  double *f;
  double *c;
  double *d;
  double *out;
  int32_t idx;
  int32_t len;
  int32_t exti;
  int id;
  void *win;
  SCANSYN_GLOBALS *pp;
  /* Lifetime: the cell this network took when it registered and the
   * generation its readers copy (see scsn_life).  NULL until set-up has
   * registered the network, and again once its note has ended. */
  scsn_life *alive;
  uint64_t alive_gen;
  /* The excitation weights this network reads: the family window, or a
   * window of its own length when the family window is shorter. */
  const double *ewin_use;
  /* The springs laid out for the fast kernels; NULL: the reference runs. */
  AUXCH aux_plan;
  scsn_plan *plan;
} PSCSNU;

/* scans: reads a scanu network along a trajectory. */
typedef struct PSCSNS {
  OPDS h;
  double *a_out, *k_amp, *k_freq, *i_trj, *i_id, *interp;
  AUXCH aux_t;
  double fix;
  double phs;
  int32_t tlen;
  int32_t *t;
  int oscil_interp;
  PSCSNU *p;
  const scsn_life *alive; /* the network's lifetime cell */
  uint64_t alive_gen;     /* its generation while the network lives */
  int dead_told;          /* the end of the network has been reported */
  /* The fast scan: its kernels (NULL: the reference) and a scratch of
   * tlen + 4 trajectory positions followed by one of the network's len
   * masses (NULL with the reference). */
  const scsn_kernels *kern;
  AUXCH aux_pt;
  double *pt;
  int run; /* the trajectory is one run of consecutive masses */
} PSCSNS;

/* xscanu: a network whose springs come from a connectivity bit matrix. */
typedef struct PSCSNUX {
  OPDS h;
  double *i_init, *i_rate, *i_v, *i_m, *i_f, *i_c, *i_d;
  double *k_m, *k_f, *k_c, *k_d;
  double *i_l, *i_r, *k_x, *k_y;
  double *a_ext, *i_disp, *i_id;
  AUXCH aux_f;
  AUXCH aux_x;
  double *x0, *x1, *x2, *x3, *ext, *v;
  double rate;
  double *m;
  double *c;
  double *d;
  double *out;
  uint32_t *f;
  int32_t idx;
  int32_t len;
  int32_t exti;
  int id;
  void *win;
  SCANSYN_GLOBALS *pp;
  scsn_life *alive;
  uint64_t alive_gen;
  const double *ewin_use;
  AUXCH aux_plan;
  scsn_plan *plan;
} PSCSNUX;

/* xscans: reads an xscanu network along a trajectory. */
typedef struct PSCSNSX {
  OPDS h;
  double *a_out, *k_amp, *k_freq, *i_trj, *i_id, *interp;
  AUXCH aux_t;
  double fix;
  double phs;
  int32_t tlen;
  int32_t *t;
  int oscil_interp;
  PSCSNUX *p;
  const scsn_life *alive;
  uint64_t alive_gen;
  int dead_told;
  const scsn_kernels *kern;
  AUXCH aux_pt;
  double *pt;
  int run;
} PSCSNSX;

/* xscanmap / xscansmap: one mass of an xscanu network at control rate. */
typedef struct PSCSNMAPX {
  OPDS h;
  double *k_pos, *k_vel, *i_id, *k_pamp, *k_vamp, *k_which;
  PSCSNUX *p;
  const scsn_life *alive;
  uint64_t alive_gen;
  int dead_told;
} PSCSNMAPX;

#ifdef __cplusplus
extern "C" {
#endif

/* Module entry points (scansyn_module.cpp). */
PLOVEX_EXPORT int plovexModuleCreate(PLOVEX *plovex);
PLOVEX_EXPORT int plovexModuleInfo(void);
PLOVEX_EXPORT int plovexModuleInit(PLOVEX *plovex);
/* Registration of the extended family (scansynx.cpp). */
PLOVEX_EXPORT int scansynx_init_(PLOVEX *plovex);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Registration of the dense family (scansyn.cpp); internal to the module. */
int scansyn_init_(PLOVEX *plovex);
#endif

#endif /* SCANSYN_H */
