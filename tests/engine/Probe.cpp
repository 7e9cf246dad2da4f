/*
 * Makes the rows of the probe opcode, whose three functions count the call in the record and then
 * run the hook of their pass. The hooks are one shared set looked up at call time, so a test may
 * change them after adding a row; an unset hook succeeds.
 */
#include "Probe.h"

namespace plovex::test {
namespace {

int run(const ProbeFn& fn, PLOVEX* h, void* rec) {
  auto& probe = *static_cast<Probe*>(rec);
  ++probe.calls;
  return fn ? fn(h, probe) : 0;
}

int probeInit(PLOVEX* h, void* rec) { return run(probeHooks().init, h, rec); }
int probeControl(PLOVEX* h, void* rec) { return run(probeHooks().control, h, rec); }
int probeAudio(PLOVEX* h, void* rec) { return run(probeHooks().audio, h, rec); }

}  // namespace

ProbeHooks& probeHooks() {
  static ProbeHooks hooks;
  return hooks;
}

OENTRY probeRow(const char* name, const char* outypes, const char* intypes, uint16_t thread) {
  return OENTRY{name,         static_cast<uint16_t>(sizeof(Probe)), thread, outypes, intypes,
                probeInit,    probeControl, probeAudio, nullptr, 0};
}

}  // namespace plovex::test
