/*
 * scansyn_module.cpp - the module entry points: the host creates and
 * initialises the module through these, and initialising appends the
 * dense family's table and then the extended family's.
 */
#include "scansyn.h"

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
