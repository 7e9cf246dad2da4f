/*
 * Loads a plug-in bundle through lilv and drives one instance of it block by block, as a host
 * would. The constructor builds the feature list, connects the ports to buffers the object owns
 * and activates the plug-in. After that, play cuts a span of frames into blocks, and run fills the
 * inputs, runs the plug-in, carries out its queued worker jobs and appends the output to left and
 * right. The length of left is also the clock: clearing it makes the next play start at frame 0.
 * The URIDs given out by map index names_, which save and restore use to turn state keys back into
 * URIs.
 */
#include "Lv2Host.h"

#include "AllocationCounter.h"
#include "Harness.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace plovex::plugin::test {
namespace {

constexpr const char* kUri = "urn:plovex:scansyn";
// Size of each event buffer, headers included. The events of one block, with the patch message if
// there is one, have to fit in it.
constexpr std::size_t kAtomBytes = 1 << 16;

}  // namespace

Lv2World::Lv2World(const std::filesystem::path& bundle) {
  world_ = lilv_world_new();
  // A bundle URI needs an absolute path and the closing slash that marks a directory.
  std::string uri = "file://" + std::filesystem::absolute(bundle).string() + "/";
  LilvNode* b = lilv_new_uri(world_, uri.c_str());
  lilv_world_load_specifications(world_);
  lilv_world_load_plugin_classes(world_);
  lilv_world_load_bundle(world_, b);
  lilv_node_free(b);
  LilvNode* p = lilv_new_uri(world_, kUri);
  // The plug-in belongs to the world, so only the URI node is freed here, and the pointer from
  // plugin() is valid no longer than this object.
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), p);
  lilv_node_free(p);
  if (plugin_ == nullptr) throw std::runtime_error("the plug-in is not in " + uri);
}

Lv2World::~Lv2World() { lilv_world_free(world_); }

// Numbers start at 1 because 0 means "no URID" in LV2, so names_[urid - 1] is the text of a URID.
// A URI seen before keeps its number, since emplace leaves the existing entry alone and names_
// does not grow.
LV2_URID Lv2Instance::map(LV2_URID_Map_Handle h, const char* uri) {
  auto* self = static_cast<Lv2Instance*>(h);
  auto [it, fresh] = self->uris_.emplace(uri, static_cast<LV2_URID>(self->names_.size() + 1));
  if (fresh) self->names_.push_back(uri);
  return it->second;
}

LV2_Worker_Status Lv2Instance::schedule(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data) {
  auto* self = static_cast<Lv2Instance*>(h);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The bytes are copied because the plug-in's data need not outlive this call, while the job runs
  // only after the cycle.
  self->work_.emplace_back(bytes, bytes + size);
  return LV2_WORKER_SUCCESS;
}

Lv2Instance::Lv2Instance(const Lv2World& world, double sampleRate) : world_(world), rate_(static_cast<float>(sampleRate)) {
  map_ = {this, &Lv2Instance::map};
  schedule_ = {this, &Lv2Instance::schedule};
  const LV2_URID intType = map(this, LV2_ATOM__Int), floatType = map(this, LV2_ATOM__Float);
  // The options point at maxBlock_ and rate_, and the two handles above point at this object, so
  // it has to stay at one address while the plug-in lives. The all-zero entry ends the array.
  options_ = {
      {LV2_OPTIONS_INSTANCE, 0, map(this, LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType, &maxBlock_},
      {LV2_OPTIONS_INSTANCE, 0, map(this, LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t), intType, &maxBlock_},
      {LV2_OPTIONS_INSTANCE, 0, map(this, LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &rate_},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
  };
  featureStore_ = {{LV2_URID__map, &map_}, {LV2_WORKER__schedule, &schedule_}, {LV2_OPTIONS__options, options_.data()},
                   {LV2_BUF_SIZE__boundedBlockLength, nullptr}};
  // The addresses are taken only once featureStore_ is complete, because growing the vector later
  // would move its elements. The null pushed after the loop ends the list.
  for (auto& f : featureStore_) features_.push_back(&f);
  features_.push_back(nullptr);
  instance_ = lilv_plugin_instantiate(world.plugin(), sampleRate, features_.data());
  if (instance_ == nullptr) throw std::runtime_error("lilv could not instantiate the plug-in");
  worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));

  LilvWorld* w = world.get();
  LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
  LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
  LilvNode* atomPort = lilv_new_uri(w, LV2_ATOM__AtomPort);
  LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
  LilvNode* latency = lilv_new_uri(w, LV2_CORE__latency);
  const std::uint32_t ports = lilv_plugin_get_num_ports(world.plugin());
  std::vector<float> mins(ports), maxs(ports), defs(ports);
  lilv_plugin_get_port_ranges_float(world.plugin(), mins.data(), maxs.data(), defs.data());
  // The buffers get their full size before the ports are connected. The plug-in keeps the raw
  // pointers, so resizing one later would leave its port pointing at freed memory.
  for (auto& a : audio_) a.assign(kMaxBlock, 0.0f);
  eventsIn_.assign(kAtomBytes, 0);
  eventsOut_.assign(kAtomBytes, 0);
  int audioIn = 0, audioOut = 0;
  for (std::uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(world.plugin(), i);
    const bool in = lilv_port_is_a(world.plugin(), port, input);
    const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(world.plugin(), port));
    if (lilv_port_is_a(world.plugin(), port, audio)) {
      // Inputs take slots 0 and 1 and outputs 2 and 3, in port order: the second output finds
      // audioOut at 1 and gets slot 3. audio_ has room for two of each.
      const int slot = in ? audioIn++ : 2 + audioOut++;
      lilv_instance_connect_port(instance_, i, audio_[slot].data());
    } else if (lilv_port_is_a(world.plugin(), port, atomPort)) {
      lilv_instance_connect_port(instance_, i, in ? eventsIn_.data() : eventsOut_.data());
      (in ? eventsInPort_ : eventsOutPort_) = i;
    } else if (lilv_port_is_a(world.plugin(), port, control)) {
      // The latency port gets its own variable and stays out of controls_, so setControl and
      // control do not find it.
      if (lilv_port_has_property(world.plugin(), port, latency) || symbol == "lv2_latency") {
        lilv_instance_connect_port(instance_, i, &latency_);
        latencyPort_ = i;
        continue;
      }
      // A std::map does not move its elements when others are added, so the address given to the
      // port stays good.
      float& value = controls_[symbol];
      // lilv reports NaN for a port without a default, and such a port starts at 0.
      value = std::isnan(defs[i]) ? 0.0f : defs[i];
      lilv_instance_connect_port(instance_, i, &value);
    }
  }
  for (LilvNode* n : {audio, control, atomPort, input, latency}) lilv_node_free(n);
  lilv_instance_activate(instance_);
}

Lv2Instance::~Lv2Instance() {
  if (instance_ != nullptr) {
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
}

void Lv2Instance::setControl(const std::string& symbol, float value) {
  auto it = controls_.find(symbol);
  // Looked up with find because operator[] would quietly add an entry that is connected to no
  // port.
  if (it == controls_.end()) throw std::runtime_error("no control port " + symbol);
  it->second = value;
}

// Builds the message in message_, where it waits for the next run. There is room for one only, so
// a second call before that block replaces the first.
void Lv2Instance::sendPatchPath(const std::filesystem::path& file) {
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, &map_);
  message_.assign(4096, 0);
  lv2_atom_forge_set_buffer(&forge, message_.data(), message_.size());
  LV2_Atom_Forge_Frame frame;
  lv2_atom_forge_object(&forge, &frame, 0, map(this, LV2_PATCH__Set));
  lv2_atom_forge_key(&forge, map(this, LV2_PATCH__property));
  lv2_atom_forge_urid(&forge, map(this, "urn:plovex:scansyn#patch"));
  lv2_atom_forge_key(&forge, map(this, LV2_PATCH__value));
  const std::string path = file.string();
  lv2_atom_forge_path(&forge, path.c_str(), static_cast<std::uint32_t>(path.size() + 1));
  lv2_atom_forge_pop(&forge, &frame);
  const auto* atom = reinterpret_cast<const LV2_Atom*>(message_.data());
  // Popping the frame has left the final body size in the atom header. Cutting the buffer to
  // header plus body, 8 + 100 = 108 bytes for a body of 100, lets run copy exactly message_.size()
  // bytes.
  message_.resize(sizeof(LV2_Atom) + atom->size);
}

float Lv2Instance::control(const std::string& symbol) const { return controls_.at(symbol); }

// The events must be sorted by frame, since the loop stops at the first one beyond the block.
// `next` is left at that event, so the caller passes the same variable to the following block.
void Lv2Instance::run(std::uint32_t frames, std::uint64_t at, const std::vector<TimedEvent>& events, std::size_t& next) {
  const LV2_URID chunk = map(this, LV2_ATOM__Chunk), sequence = map(this, LV2_ATOM__Sequence), midi = map(this, LV2_MIDI__MidiEvent);
  // The input sequence: header, then each event with its frame.
  auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(eventsIn_.data());
  seq->atom.type = sequence;
  // The size counts what follows the atom header, at first just the sequence body. It grows with
  // each event, so the body address plus the size is where the next event goes.
  seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
  seq->body.unit = 0;
  seq->body.pad = 0;
  if (!message_.empty()) {
    auto* ev = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<std::uint8_t*>(&seq->body) + seq->atom.size);
    // The patch message goes first, at frame 0, which keeps the sequence in time order whatever
    // MIDI follows.
    ev->time.frames = 0;
    std::memcpy(&ev->body, message_.data(), message_.size());
    // LV2_Atom_Event already ends in an atom header and message_ begins with one, so one is
    // subtracted: 16 - 8 + 108 = 116, padded to 120.
    seq->atom.size += static_cast<std::uint32_t>(lv2_atom_pad_size(sizeof(LV2_Atom_Event) - sizeof(LV2_Atom) + message_.size()));
    message_.clear();
  }
  for (; next < events.size() && events[next].frame < at + frames; ++next) {
    const TimedEvent& e = events[next];
    auto* ev = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<std::uint8_t*>(&seq->body) + seq->atom.size);
    // Event times are relative to the block: frame 130 in a block starting at 128 becomes 2.
    ev->time.frames = static_cast<std::int64_t>(e.frame - at);
    ev->body.type = midi;
    ev->body.size = static_cast<std::uint32_t>(e.bytes.size());
    std::memcpy(ev + 1, e.bytes.data(), e.bytes.size());
    // Three MIDI bytes after the 16-byte event header make 19, padded to 24, because events in a
    // sequence start on 8-byte boundaries.
    seq->atom.size += static_cast<std::uint32_t>(lv2_atom_pad_size(sizeof(LV2_Atom_Event) + e.bytes.size()));
  }
  auto* out = reinterpret_cast<LV2_Atom*>(eventsOut_.data());
  // By LV2 convention an output event port starts as a chunk whose size is the room available. It
  // is set again for each block because the plug-in may write its own sequence over it.
  out->type = chunk;
  out->size = kAtomBytes - sizeof(LV2_Atom);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::uint64_t f = at + i;
    audio_[0][i] = f < inLeft.size() ? inLeft[f] : 0.0f;
    audio_[1][i] = f < inRight.size() ? inRight[f] : 0.0f;
  }
  // Only the plug-in's own work is counted, not the host's.
  if (countAllocations) plovex::test::detail::armAllocationCounter();
  lilv_instance_run(instance_, frames);
  if (countAllocations) allocations += plovex::test::detail::disarmAllocationCounter();
  // The worker's replies, as a host delivers them after the cycle.
  for (auto& w : work_)
    if (worker_ != nullptr && worker_->work != nullptr)
      worker_->work(
          lilv_instance_get_handle(instance_),
          [](LV2_Worker_Respond_Handle, std::uint32_t, const void*) { return LV2_WORKER_SUCCESS; }, nullptr,
          static_cast<std::uint32_t>(w.size()), w.data());
  work_.clear();
  left.insert(left.end(), audio_[2].begin(), audio_[2].begin() + frames);
  right.insert(right.end(), audio_[3].begin(), audio_[3].begin() + frames);
}

// Continues from the frames already in left. The last block is cut to fit, so 100 frames in blocks
// of 64 run as 64 and 36. `blocks` must not be empty, and `events` must not hold frames before the
// current position, because the search through it starts afresh on each call.
void Lv2Instance::play(std::uint64_t total, const std::vector<std::uint32_t>& blocks, const std::vector<TimedEvent>& events) {
  std::size_t next = 0, b = 0;
  std::uint64_t at = left.size();
  const std::uint64_t end = at + total;
  while (at < end) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks[b++ % blocks.size()], end - at));
    run(n, at, events, next);
    at += n;
  }
}

std::map<std::string, std::string> Lv2Instance::save() {
  const auto* iface = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
  std::map<std::string, std::string> out;
  // The store callback is a plain C function pointer and cannot capture, so what it needs travels
  // through the state handle.
  struct Ctx {
    Lv2Instance* self;
    std::map<std::string, std::string>* out;
  } ctx{this, &out};
  const LV2_Feature* none[] = {nullptr};
  iface->save(
      lilv_instance_get_handle(instance_),
      [](LV2_State_Handle h, std::uint32_t key, const void* value, std::size_t size, std::uint32_t, std::uint32_t) {
        auto* c = static_cast<Ctx*>(h);
        (*c->out)[c->self->names_[key - 1]] = std::string(static_cast<const char*>(value), size);
        // The value's type and flags are not kept, which is why restore works out a type from the
        // key.
        return LV2_STATE_SUCCESS;
      },
      &ctx, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none);
  return out;
}

void Lv2Instance::restore(const std::map<std::string, std::string>& values) {
  const auto* iface = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
  struct Ctx {
    Lv2Instance* self;
    const std::map<std::string, std::string>* values;
  } ctx{this, &values};
  const LV2_Feature* none[] = {nullptr};
  iface->restore(
      lilv_instance_get_handle(instance_),
      [](LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type, std::uint32_t* flags) -> const void* {
        auto* c = static_cast<Ctx*>(h);
        const auto it = c->values->find(c->self->names_[key - 1]);
        // Null tells the plug-in that this key was not saved.
        if (it == c->values->end()) return nullptr;
        *size = it->second.size();
        // A key containing "#patch" is given back as a path, the others as strings.
        const bool path = it->first.find("#patch") != std::string::npos;
        *type = c->self->urid(path ? LV2_ATOM__Path : LV2_ATOM__String);
        *flags = LV2_STATE_IS_POD;
        // Points into the caller's map, which is unchanged until the restore call returns.
        return it->second.data();
      },
      &ctx, 0, none);
}

}  // namespace plovex::plugin::test
