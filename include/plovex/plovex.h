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
 *
 * Threads.  One thread owns an engine, and it is not an audio thread: the
 * main thread of `plovex render`, a plug-in host's worker thread, ...  It
 * loads modules, so the module entry points run there, and it sets the run
 * up.  Performance functions run on the audio thread, one control period at
 * a time, and keep to real-time rules: no allocation, no lock, no I/O.
 * While the engine plays on an audio thread, the owning thread calls into
 * it only to drain its queued reports and to top up its reserves, both made
 * to run beside the audio thread; a module's functions for one engine never
 * run on two threads at once.  A render has no audio thread of its own: its
 * main thread runs the periods too, and what is said here of the audio
 * thread holds for it during a performance pass.  A live host (`plovex
 * play`) also starts notes on its audio thread, so set-up functions and end
 * notices run there as well, for notes built ahead; each instrument first
 * sets up a trial note on the owning thread, so that what a module makes
 * once (its globals, the files it loads) is made before play.
 *
 * Each service says where it may be called, as the opcode functions and
 * entry points say where they run:
 *   [main-thread]   only from a module entry point, which the owning thread
 *                   calls while it loads the module;
 *   [set-up]        from a module entry point or a set-up function (iopadr),
 *                   never from a performance function or an end notice: it
 *                   may allocate or read files.  A debug build of the engine
 *                   (NDEBUG not defined) asserts this;
 *   [audio-thread]  also from a performance function (kopadr, aopadr) or an
 *                   end notice: it allocates nothing, takes no lock and does
 *                   no I/O, but as its own entry says;
 *   [thread-safe]   from any thread at any time.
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

/* An opcode function: set-up, control rate or audio rate (see OENTRY). */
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
  /* [set-up] when a note starts: on the owning thread, or in a live host
   * on the audio thread for a note built ahead.  It may call [set-up] and
   * [audio-thread] services. */
  SUBR iopadr;
  /* [audio-thread] once per control period; NULL when absent.  It calls
   * only [audio-thread] services. */
  SUBR kopadr;
  /* [audio-thread] once per control period for ksmps samples; NULL when
   * absent.  It calls only [audio-thread] services. */
  SUBR aopadr;
  void *useropinfo;
  int prvnum;
} OENTRY;

/* Called by the engine when the instance that asked for it ends: on the
 * thread that ends the note, the audio thread in a live host.  A notice calls
 * only [audio-thread] services. */
typedef void (*PLOVEX_END_NOTICE)(PLOVEX *, void *userdata);

/* The host instance handle. */
struct PLOVEX {
  uint32_t abi_version; /* PLOVEX_ABI_VERSION */
  uint32_t struct_size; /* sizeof(PLOVEX) of the engine */

  /* Data members: fixed for the engine's life; read them anywhere. */
  int ksmps;     /* samples per control period */
  double esr;    /* sample rate */
  double onedsr; /* 1 / esr */

  /* [main-thread] Opcode registration: 0 on success.  Only from
   * plovexModuleCreate or plovexModuleInit; a debug build asserts that no
   * note's set-up, performance or end notice calls it. */
  int (*AppendOpcodes)(PLOVEX *, const OENTRY *rows, int count);

  /* [audio-thread] Function tables, looked up by number.  The front end
   * makes and replaces tables only before notes run, so a table found in
   * set-up is the one a performance function finds. */
  FUNC *(*FTFind)(PLOVEX *, double *number);
  int (*GetTable)(PLOVEX *, double **values, int number);

  /* [set-up] Memory.  AuxAlloc fills the block with zeros on every call;
   * it serves a set-up function's own instance, and called from no opcode
   * at all it ends the run.  Malloc and Calloc never give NULL and live as
   * long as the engine.  In a live host a set-up on the audio thread is
   * served from memory reserved ahead (the note's instance memory, the
   * engine's run-memory chunks), and by the system allocator only when a
   * reserve is too small. */
  void (*AuxAlloc)(PLOVEX *, size_t nbytes, AUXCH *);
  void *(*Malloc)(PLOVEX *, size_t nbytes);
  void *(*Calloc)(PLOVEX *, size_t nbytes);

  /* Named global memory, zero-filled, one store per engine instance.
   * [set-up] CreateGlobalVariable allocates; make a global in the first
   * set-up or at load, so that a live host's set-ups only find it.
   * [audio-thread] QueryGlobalVariable only looks the name up. */
  int (*CreateGlobalVariable)(PLOVEX *, const char *name, size_t nbytes);
  void *(*QueryGlobalVariable)(PLOVEX *, const char *name);

  /* Errors and messages.  InitError and PerfError return a non-zero status
   * for the opcode to return; Die ends the run and does not return.
   * [audio-thread] InitError, PerfError and Message: the text is formatted
   * on the caller's stack.  While the engine queues its reports (a live
   * host) a report is only copied onto a lock-free queue that the owning
   * thread drains; otherwise (a render, where one thread does both) it goes
   * to the front end on the spot.  InitError in a performance function is a
   * late error that does not stop the note.
   * [audio-thread] Die also from a performance function, but it ends the
   * run: the engine unwinds to the caller of the pass, which is not
   * real-time work.
   * [thread-safe] LocalizeString. */
  int (*InitError)(PLOVEX *, const char *fmt, ...) PLOVEX_PRINTF(2, 3);
  int (*PerfError)(PLOVEX *, const char *fmt, ...) PLOVEX_PRINTF(2, 3);
  void (*Die)(PLOVEX *, const char *fmt, ...) PLOVEX_PRINTF(2, 3) PLOVEX_NORETURN;
  const char *(*LocalizeString)(const char *text) PLOVEX_FORMAT_ARG(1);
  void (*Message)(PLOVEX *, const char *fmt, ...) PLOVEX_PRINTF(2, 3);

  /* Graphs.  [set-up] dispset opens a graph of the window.
   * [audio-thread] display redraws it.  An engine that keeps graphs (a
   * render that draws them) copies the values of a redraw; one that keeps
   * none (a live host) opens a window that no redraw touches. */
  void (*dispset)(PLOVEX *, WINDAT *, double *values, int32_t count, const char *caption, int waitflag,
                  const char *label);
  void (*display)(PLOVEX *, WINDAT *);

  /* [set-up] Files loaded whole; kept by the engine; NULL when missing or
   * unreadable.  A name loaded before is found without reading again, which
   * is all that a live host's set-ups on the audio thread should ask. */
  MEMFIL *(*ldmemfile2)(PLOVEX *, const char *filename, int filetype);

  /* [audio-thread] Ask to be told when the instance whose record starts
   * with `owner` ends.  0 on success, only during that instance's set-up,
   * where the notice may take memory (a note built ahead for a live host
   * has room reserved for its notices).  Called anywhere else, a
   * performance function included, it refuses with a non-zero status,
   * allocating nothing and changing nothing. */
  int (*RegisterEndNotice)(PLOVEX *, OPDS *owner, PLOVEX_END_NOTICE notice, void *userdata);

  void *host; /* the engine's own data; opaque to modules */
};

/* The entry points a module exports, all [main-thread]: the owning thread
 * calls them once each while it loads the module, plovexModuleInfo first,
 * then plovexModuleCreate and plovexModuleInit.  They may call the
 * [main-thread], [set-up] and [audio-thread] services, AuxAlloc excepted. */
typedef int (*PLOVEX_MODULE_CREATE)(PLOVEX *);
typedef int (*PLOVEX_MODULE_INFO)(void);
typedef int (*PLOVEX_MODULE_INIT)(PLOVEX *);

#ifdef __cplusplus
}
#endif

#endif /* PLOVEX_PLOVEX_H */
