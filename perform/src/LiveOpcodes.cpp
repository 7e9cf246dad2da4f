// The opcodes that read live MIDI input at control rate:
//   k = midicc(ichannel, inumber, imin, imax)   a controller, 0..127 scaled to imin..imax
//   k = midibend(ichannel, imin, imax)          pitch bend: imin fully down, imax fully up, the middle at rest
//   k = midipress(ichannel, imin, imax)         channel pressure, 0..127 scaled to imin..imax
//   k = param("name")                           a [[param]] control of the patch, in its own units
//   kplace, kpressure = touch()                 where the pointer presses on a network drawn by
//                                               `plovex play --view`: the place as a fraction of the
//                                               masses (0..1), the pressure 0..1; 0, 0 when none
// Each reads the state the period loop keeps (RenderBus::midi); without MIDI
// input controllers and pressure read 0 and the bend is at rest.  The
// performance functions only read that state: no allocation, no I/O.

#include <plovex/engine/Engine.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/perform/LiveNetworks.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace plovex::render {
namespace {

struct MidiRec {
  OPDS h;
  double* out;
  std::array<double*, 4> in;
  const MidiInput* midi;
  int channel;  // 0..15
  int number;   // controller number
};

const MidiInput* midiOf(PLOVEX* p) {
  const auto* bus = static_cast<const RenderBus*>(Engine::fromHandle(p).userData());
  return bus != nullptr ? bus->midi : nullptr;
}

// A whole number within lo..hi, or an init error naming the opcode.
bool wholeIn(PLOVEX* p, const char* opcode, const char* what, double v, int lo, int hi, int& out) {
  if (!(v >= lo && v <= hi) || v != std::trunc(v)) {
    p->InitError(p, "%s: the %s must be a whole number from %d to %d, found %g", opcode, what, lo, hi, v);
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

// midicc's controller value v of 0..127 between its min and max.
double scaled(double v, const MidiRec* r) { return *r->in[2] + (*r->in[3] - *r->in[2]) * (v / 127.0); }

int ccK(PLOVEX*, void* rec) {
  auto* r = static_cast<MidiRec*>(rec);
  const double v = r->midi != nullptr ? r->midi->controllers[static_cast<std::size_t>(r->channel)][static_cast<std::size_t>(r->number)] : 0;
  *r->out = scaled(v, r);
  return PLOVEX_SUCCESS;
}

int ccInit(PLOVEX* p, void* rec) {
  auto* r = static_cast<MidiRec*>(rec);
  r->midi = midiOf(p);
  if (!wholeIn(p, "midicc", "channel", *r->in[0], 1, 16, r->channel) ||
      !wholeIn(p, "midicc", "controller number", *r->in[1], 0, 127, r->number))
    return PLOVEX_ERROR;
  --r->channel;
  return ccK(p, rec);
}

// midibend and midipress take (channel, min, max).
double bendValue(const MidiRec* r) {
  const double b = r->midi != nullptr ? bendAmount(r->midi->bend[static_cast<std::size_t>(r->channel)]) : 0.0;
  const double lo = *r->in[1], hi = *r->in[2];
  return 0.5 * (lo + hi) + b * (0.5 * (hi - lo));
}

int bendK(PLOVEX*, void* rec) {
  auto* r = static_cast<MidiRec*>(rec);
  *r->out = bendValue(r);
  return PLOVEX_SUCCESS;
}

int pressK(PLOVEX*, void* rec) {
  auto* r = static_cast<MidiRec*>(rec);
  const double v = r->midi != nullptr ? r->midi->pressure[static_cast<std::size_t>(r->channel)] : 0;
  *r->out = *r->in[1] + (*r->in[2] - *r->in[1]) * (v / 127.0);
  return PLOVEX_SUCCESS;
}

// Set-up of an opcode that reads one channel's state: checks the channel,
// then gives the first value.
template <SUBR perf>
int channelInit(PLOVEX* p, void* rec) {
  auto* r = static_cast<MidiRec*>(rec);
  r->midi = midiOf(p);
  if (!wholeIn(p, perf == bendK ? "midibend" : "midipress", "channel", *r->in[0], 1, 16, r->channel))
    return PLOVEX_ERROR;
  --r->channel;
  return perf(p, rec);
}

struct ParamRec {
  OPDS h;
  double* out;
  double* name;  // the text, for an S input
  const double* value;
};

int paramK(PLOVEX*, void* rec) {
  auto* r = static_cast<ParamRec*>(rec);
  *r->out = *r->value;
  return PLOVEX_SUCCESS;
}

// Finds the control by name in the bus's bank: a string compare, no
// allocation, as a note set up on the audio thread needs.
int paramInit(PLOVEX* p, void* rec) {
  auto* r = static_cast<ParamRec*>(rec);
  if (r->h.optext == nullptr || (r->h.optext->t.xincod_str & 1) == 0)
    return p->InitError(p, "param: expected the name of a [[param]] in quotes");
  const char* name = reinterpret_cast<const char*>(r->name);
  const auto* bus = static_cast<const RenderBus*>(Engine::fromHandle(p).userData());
  if (bus != nullptr)
    for (std::size_t i = 0; i < bus->params.names.size(); ++i)
      if (bus->params.names[i] == name) {
        r->value = &bus->params.values[i];
        return paramK(p, rec);
      }
  return p->InitError(p, "param: the patch declares no [[param]] named '%s'", name);
}

struct TouchRec {
  OPDS h;
  double* place;
  double* pressure;
  const TouchInput* touch;
};

int touchK(PLOVEX*, void* rec) {
  auto* r = static_cast<TouchRec*>(rec);
  *r->place = r->touch != nullptr ? std::clamp(r->touch->place.load(std::memory_order_relaxed), 0.0, 1.0) : 0.0;
  *r->pressure = r->touch != nullptr ? std::clamp(r->touch->pressure.load(std::memory_order_relaxed), 0.0, 1.0) : 0.0;
  return PLOVEX_SUCCESS;
}

int touchInit(PLOVEX* p, void* rec) {
  const auto* bus = static_cast<const RenderBus*>(Engine::fromHandle(p).userData());
  static_cast<TouchRec*>(rec)->touch = bus != nullptr ? bus->touch : nullptr;
  return touchK(p, rec);
}

constexpr uint16_t kRecSize = static_cast<uint16_t>(sizeof(MidiRec));
constexpr uint16_t kK = PLOVEX_PASS_INIT | PLOVEX_PASS_CONTROL;

const std::array<OENTRY, 5> kLiveRows{{
    {"midicc", kRecSize, kK, "k", "iiii", ccInit, ccK, nullptr, nullptr, 0},
    {"midibend", kRecSize, kK, "k", "iii", channelInit<bendK>, bendK, nullptr, nullptr, 0},
    {"midipress", kRecSize, kK, "k", "iii", channelInit<pressK>, pressK, nullptr, nullptr, 0},
    {"param", static_cast<uint16_t>(sizeof(ParamRec)), kK, "k", "S", paramInit, paramK, nullptr, nullptr, 0},
    {"touch", static_cast<uint16_t>(sizeof(TouchRec)), kK, "kk", "", touchInit, touchK, nullptr, nullptr, 0},
}};

}  // namespace

ParamBank paramBankOf(const Patch& patch) {
  ParamBank bank;
  for (const PatchParam& q : patch.params) {
    bank.names.push_back(q.name);
    bank.values.push_back(q.def);
  }
  return bank;
}

std::span<const OENTRY> liveOpcodeRows() { return kLiveRows; }

}  // namespace plovex::render
