/*
 * plovex.h - the host ABI of the Plovex engine.
 *
 * A plug-in module sees the engine only through this header: a handle
 * (PLOVEX) that carries the engine's data members and a table of service
 * function pointers, the records that opcode instances embed (OPDS, AUXCH),
 * the records the services hand out (FUNC, MEMFIL, WINDAT) and the opcode
 * table row (OENTRY).  The header is plain C and usable from C and C++.
 *
 * Samples, table values and parameters are 64-bit floating values.
 */
#ifndef PLOVEX_PLOVEX_H
#define PLOVEX_PLOVEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status values of the module entry points and the opcode functions. */
#define PLOVEX_SUCCESS 0
#define PLOVEX_ERROR (-1)

/* Version of this header's layout, in PLOVEX.abi_version. */
#define PLOVEX_ABI_VERSION 1u

/* A module's interface word (plovexModuleInfo): major in bits 16..23,
 * minor in bits 8..15, byte size of the sample type in bits 0..7.  The engine
 * refuses a module whose sample size is not 8. */
#define PLOVEX_INFO_SAMPLE_SIZE(word) ((int)((word) & 0xff))
#define PLOVEX_INFO_MAJOR(word) ((int)(((word) >> 16) & 0xff))
#define PLOVEX_INFO_MINOR(word) ((int)(((word) >> 8) & 0xff))

#if defined(_WIN32)
#define PLOVEX_EXPORT __declspec(dllexport)
#else
#define PLOVEX_EXPORT __attribute__((visibility("default")))
#endif

/* PLOVEX_NORETURN marks the Die service.  Clang makes this attribute part of
 * the function type (a standard [[noreturn]] is not), so a host declares the
 * function it stores in Die with PLOVEX_NORETURN as well; the two types then
 * agree under every compiler.  PLOVEX_FORMAT_ARG says that LocalizeString
 * gives back a format of the same shape as its argument, so a localised
 * format is checked against the arguments that follow it. */
#if defined(__GNUC__)
#define PLOVEX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#define PLOVEX_FORMAT_ARG(arg) __attribute__((format_arg(arg)))
#define PLOVEX_NORETURN __attribute__((noreturn))
#else
#define PLOVEX_PRINTF(fmt, args)
#define PLOVEX_FORMAT_ARG(arg)
#define PLOVEX_NORETURN
#endif

typedef struct PLOVEX PLOVEX;

/* The parsed text of one opcode statement.  xincod_str has bit n set when
 * input n (counted from 0) is given as text; it is 0 when no input is text. */
typedef struct TEXT {
  int xincod_str;
  int inarg_count;  /* number of inputs given in the statement */
  int outarg_count; /* number of outputs given in the statement */
} TEXT;

typedef struct OPTXT {
  TEXT t;
} OPTXT;

/* Header of every opcode instance record. */
typedef struct OPDS {
  OPTXT *optext;   /* the statement this instance was made from */
  void *insdshead; /* the engine's own note instance; opaque to modules */
} OPDS;

/* A block of instance memory (AuxAlloc).  The engine frees it with the
 * instance that holds the record. */
typedef struct AUXCH {
  void *auxp;  /* the block */
  size_t size; /* its byte size */
} AUXCH;

/* A function table.  Its values stay at the same address while the engine
 * runs, so modules may keep pointers into them. */
typedef struct FUNC {
  int32_t flen;   /* number of values */
  int32_t fno;    /* table number */
  double *ftable; /* the values */
} FUNC;

/* A file loaded whole by ldmemfile2.  The text runs from beginp up to, not
 * including, endp; a zero byte that is not part of the text follows it. */
typedef struct MEMFIL {
  char *beginp;
  char *endp;
  const char *filename; /* the name it was loaded under */
} MEMFIL;

/* A graph window (dispset/display).  Modules allocate one zero-filled at
 * sizeof(WINDAT) and never look inside it. */
typedef struct WINDAT {
  uintptr_t windid; /* the engine's graph number, 0 until dispset */
  double *fdata;    /* the values shown */
  int32_t npts;     /* their count */
  int32_t waitflg;
  char caption[64];
  char label[64];
} WINDAT;

/* An opcode function: set-up, control rate or audio rate. */
typedef int (*SUBR)(PLOVEX *, void *);

/* Passes of OENTRY.thread, summed. */
#define PLOVEX_PASS_INIT 1
#define PLOVEX_PASS_CONTROL 2
#define PLOVEX_PASS_AUDIO 4

/* One row of an opcode table. */
typedef struct OENTRY {
  const char *opname; /* the opcode's name */
  uint16_t dsblksiz;  /* byte size of its instance record */
  uint16_t thread;    /* passes: 1 set-up, 2 control rate, 4 audio rate */
  const char *outypes;
  const char *intypes;
  SUBR iopadr; /* set-up, when a note starts */
  SUBR kopadr; /* once per control period; NULL when absent */
  SUBR aopadr; /* once per control period for ksmps samples; NULL when absent */
  void *useropinfo;
  int prvnum;
} OENTRY;

/* Called by the engine when the instance that asked for it ends. */
typedef void (*PLOVEX_END_NOTICE)(PLOVEX *, void *userdata);

/* The host instance handle. */
struct PLOVEX {
  uint32_t abi_version; /* PLOVEX_ABI_VERSION */
  uint32_t struct_size; /* sizeof(PLOVEX) of the engine */

  /* Data members. */
  int ksmps;     /* samples per control period */
  double esr;    /* sample rate */
  double onedsr; /* 1 / esr */

  /* Opcode registration: 0 on success. */
  int (*AppendOpcodes)(PLOVEX *, const OENTRY *rows, int count);

  /* Function tables. */
  FUNC *(*FTFind)(PLOVEX *, double *number);
  int (*GetTable)(PLOVEX *, double **values, int number);

  /* Memory.  AuxAlloc fills the block with zeros on every call.  Malloc and
   * Calloc never give NULL and live as long as the engine. */
  void (*AuxAlloc)(PLOVEX *, size_t nbytes, AUXCH *);
  void *(*Malloc)(PLOVEX *, size_t nbytes);
  void *(*Calloc)(PLOVEX *, size_t nbytes);

  /* Named global memory, zero-filled, one store per engine instance. */
  int (*CreateGlobalVariable)(PLOVEX *, const char *name, size_t nbytes);
  void *(*QueryGlobalVariable)(PLOVEX *, const char *name);

  /* Errors and messages.  InitError and PerfError return a non-zero status
   * for the opcode to return; Die ends the run and does not return. */
  int (*InitError)(PLOVEX *, const char *fmt, ...) PLOVEX_PRINTF(2, 3);
  int (*PerfError)(PLOVEX *, const char *fmt, ...) PLOVEX_PRINTF(2, 3);
  void (*Die)(PLOVEX *, const char *fmt, ...) PLOVEX_PRINTF(2, 3) PLOVEX_NORETURN;
  const char *(*LocalizeString)(const char *text) PLOVEX_FORMAT_ARG(1);
  void (*Message)(PLOVEX *, const char *fmt, ...) PLOVEX_PRINTF(2, 3);

  /* Graphs. */
  void (*dispset)(PLOVEX *, WINDAT *, double *values, int32_t count, const char *caption, int waitflag,
                  const char *label);
  void (*display)(PLOVEX *, WINDAT *);

  /* Files loaded whole; kept by the engine; NULL when missing or unreadable. */
  MEMFIL *(*ldmemfile2)(PLOVEX *, const char *filename, int filetype);

  /* Ask to be told when the instance whose record starts with `owner` ends.
   * Only valid during that instance's set-up.  0 on success. */
  int (*RegisterEndNotice)(PLOVEX *, OPDS *owner, PLOVEX_END_NOTICE notice, void *userdata);

  void *host; /* the engine's own data; opaque to modules */
};

/* The entry points a module exports. */
typedef int (*PLOVEX_MODULE_CREATE)(PLOVEX *);
typedef int (*PLOVEX_MODULE_INFO)(void);
typedef int (*PLOVEX_MODULE_INIT)(PLOVEX *);

#ifdef __cplusplus
}
#endif

#endif /* PLOVEX_PLOVEX_H */
