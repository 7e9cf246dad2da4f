/*
 * scansyn_frame.cpp - what both families share around their networks: the
 * registry lists, the lifetime of registered networks, the excitation
 * windows and the output table of a network with a negative id.
 *
 * One piece of code serves both families; each family passes its list
 * head, its window fields, its allocator (zero-filled or not) and its
 * messages.  Everything here runs at set-up or at a note's end, never in
 * performance.
 */
#include "scansyn.h"

#include <climits>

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
