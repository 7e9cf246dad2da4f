// in: audio arriving from outside the patch, one channel of it.
//   a = in(ichannel)   ichannel from 1 to the patch's `inputs`; any other
//                      channel, or a run with no input, reads 0
// The front end fills the bus's inputs before every period (JACK's input
// ports in `plovex play`, the --input file in `plovex render`); this only
// copies ksmps values: no allocation, no I/O.

#include <plovex/engine/Engine.h>
#include <plovex/perform/HostOpcodes.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace plovex::render {
namespace {

struct InRec {
  OPDS h;
  double* out;
  double* channel;
  const RenderBus* bus;
  int index;  // 0-based; -1: reads 0
};

int inInit(PLOVEX* p, void* r) {
  auto* o = static_cast<InRec*>(r);
  o->bus = static_cast<const RenderBus*>(Engine::fromHandle(p).userData());
  const double c = *o->channel;
  o->index = -1;
  if (o->bus != nullptr && c >= 1 && c <= o->bus->inputChannels && c == std::trunc(c)) o->index = static_cast<int>(c) - 1;
  return PLOVEX_SUCCESS;
}

int inA(PLOVEX* p, void* r) {
  auto* o = static_cast<InRec*>(r);
  if (o->index < 0) {
    std::fill(o->out, o->out + p->ksmps, 0.0);
    return PLOVEX_SUCCESS;
  }
  const double* from = o->bus->inputs.data() + static_cast<std::size_t>(o->index) * static_cast<std::size_t>(o->bus->ksmps);
  std::copy(from, from + p->ksmps, o->out);
  return PLOVEX_SUCCESS;
}

constexpr uint16_t kA = PLOVEX_PASS_INIT | PLOVEX_PASS_AUDIO;

const std::array<OENTRY, 1> kRows{{
    {"in", static_cast<uint16_t>(sizeof(InRec)), kA, "a", "i", inInit, nullptr, inA, nullptr, 0},
}};

}  // namespace

std::span<const OENTRY> inputOpcodeRows() { return kRows; }

}  // namespace plovex::render
