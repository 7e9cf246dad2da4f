/*
 * A minimal CLAP host that lets tests drive a plug-in without a real audio application. The
 * library object opens the shared file and fetches its factory; an instance asks that factory for
 * one plug-in and looks up its extensions. The host side is a set of stub callbacks that accept
 * requests without acting on them. A library must outlive its instances, and process() belongs
 * between activate() and deactivate(). Each block goes through scratch buffers owned by the
 * instance, and its output is appended to left and right.
 */
#include "ClapHost.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

namespace plovex::plugin::test {
namespace {

// The factory must know this id, otherwise create_plugin returns null and the ClapInstance
// constructor throws.
constexpr const char* kId = "org.plovex.scansyn";

// Shared by every host callback that takes only the host pointer: restart, process and callback
// requests, the latency change and the parameter flush request.
void nothing(const clap_host_t*) {}
void clearParams(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void rescanParams(const clap_host_t*, clap_param_rescan_flags) {}

const clap_host_latency_t kLatency{nothing};

// Editors: one timer at most, which the test host ticks itself.
void hintsChanged(const clap_host_t*) {}
bool resize(const clap_host_t*, std::uint32_t, std::uint32_t) { return true; }
bool showHide(const clap_host_t*) { return true; }
void closed(const clap_host_t*, bool) {}
const clap_host_gui_t kGui{hintsChanged, resize, showHide, showHide, closed};
// The id is fixed at 1, so whoever ticks the timer has to pass 1 to on_timer.
bool registerTimer(const clap_host_t*, std::uint32_t, clap_id* id) {
  *id = 1;
  return true;
}
bool unregisterTimer(const clap_host_t*, clap_id) { return true; }
const clap_host_timer_support_t kTimers{registerTimer, unregisterTimer};
const clap_host_params_t kParams{rescanParams, clearParams, nothing};

// What a host offers that the plug-in asks for: latency changes (DPF calls
// them without asking first) and parameter rescans.
const void* hostExtension(const clap_host_t*, const char* id) {
  // The tables handed out are namespace constants, so the pointers stay valid for as long as a
  // plug-in may hold them. An unknown id gets null, which is how CLAP says an extension is not
  // offered.
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kGui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kTimers;
  return nullptr;
}

// The events of one block, as the input list a plug-in reads.
struct EventList {
  std::vector<clap_event_midi_t> midi;
  std::vector<clap_event_param_value_t> params;
  // Pointers into midi and params in the order the events were given. Growing either vector past
  // its capacity would leave them dangling.
  std::vector<const clap_event_header_t*> order;
  // The context is this object's own address, so an EventList must not be copied or moved: the
  // copy's list would still read from the original.
  clap_input_events_t list{this, &EventList::size, &EventList::get};

  static std::uint32_t size(const clap_input_events_t* l) { return static_cast<std::uint32_t>(static_cast<EventList*>(l->ctx)->order.size()); }
  static const clap_event_header_t* get(const clap_input_events_t* l, std::uint32_t i) { return static_cast<EventList*>(l->ctx)->order[i]; }
};

// Output events are accepted and dropped; returning false would tell the plug-in that its queue is
// full.
bool tryPush(const clap_output_events_t*, const clap_event_header_t*) { return true; }

}  // namespace

ClapLibrary::ClapLibrary(const std::filesystem::path& file) {
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test; RTLD_LOCAL
  // keeps the plug-in's symbols from satisfying those of other libraries.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(handle_, "clap_entry"));
  // CLAP requires the entry's init to succeed before get_factory may be called.
  if (entry_ == nullptr || !entry_->init(file.c_str())) throw std::runtime_error("no clap_entry, or its init failed");
  factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (factory_ == nullptr) throw std::runtime_error("no plug-in factory");
}

ClapLibrary::~ClapLibrary() {
  // deinit is code inside the library, so it has to run before dlclose unmaps it.
  if (entry_ != nullptr) entry_->deinit();
  if (handle_ != nullptr) dlclose(handle_);
}

ClapInstance::ClapInstance(const ClapLibrary& lib) {
  host_.clap_version = CLAP_VERSION;
  host_.name = "plovex-test-host";
  host_.vendor = "plovex";
  host_.url = "";
  host_.version = "1";
  host_.get_extension = hostExtension;
  host_.request_restart = nothing;
  host_.request_process = nothing;
  host_.request_callback = nothing;
  // The plug-in receives the address of host_ and may call through it until it is destroyed. That
  // is why host_ is filled in first and why instances cannot be copied.
  plugin_ = lib.factory()->create_plugin(lib.factory(), &host_, kId);
  if (plugin_ == nullptr || !plugin_->init(plugin_)) throw std::runtime_error("the plug-in could not be created");
  // Extensions may be queried only once init has succeeded. Each of them can be null: latency(),
  // save() and load() check for that, while callers of params() must check for themselves.
  params_ = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
  state_ = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
  latency_ = static_cast<const clap_plugin_latency_t*>(plugin_->get_extension(plugin_, CLAP_EXT_LATENCY));
  for (auto& b : buffers_) b.assign(kMaxBlock, 0.0f);
}

ClapInstance::~ClapInstance() {
  // CLAP wants a plug-in deactivated before destroy, so a test may drop an instance that is still
  // active.
  if (active_) deactivate();
  if (plugin_ != nullptr) plugin_->destroy(plugin_);
}

bool ClapInstance::activate(double rate, std::uint32_t maxBlock) {
  // At least kMaxBlock samples even for a smaller maxBlock: activate(48000, 64) still gives
  // buffers of 4096. process() does not check frames against this size.
  for (auto& b : buffers_) b.assign(std::max(maxBlock, kMaxBlock), 0.0f);
  active_ = plugin_->activate(plugin_, rate, 1, maxBlock) && plugin_->start_processing(plugin_);
  return active_;
}

void ClapInstance::deactivate() {
  // The reverse of activate(): processing stops first, then the plug-in is deactivated.
  plugin_->stop_processing(plugin_);
  plugin_->deactivate(plugin_);
  active_ = false;
}

bool ClapInstance::process(std::uint32_t frames, const std::vector<ClapEvent>& events, bool inPlace) {
  EventList list;
  // Both vectors reserve room for all events, whatever the mix, so push_back never reallocates and
  // the header addresses stored in order stay valid.
  list.midi.reserve(events.size());
  list.params.reserve(events.size());
  for (const ClapEvent& e : events) {
    if (e.kind == ClapEvent::Midi) {
      clap_event_midi_t m{};
      m.header = {sizeof m, e.frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
      std::memcpy(m.data, e.data, 3);
      list.midi.push_back(m);
      list.order.push_back(&list.midi.back().header);
    } else {
      clap_event_param_value_t p{};
      p.header = {sizeof p, e.frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      p.param_id = e.param;
      // In CLAP, -1 is the wildcard for note, port, channel and key, so the value applies to the
      // parameter as a whole rather than to one voice.
      p.note_id = -1;
      p.port_index = -1;
      p.channel = -1;
      p.key = -1;
      p.value = e.value;
      list.params.push_back(p);
      list.order.push_back(&list.params.back().header);
    }
  }
  clap_output_events_t out{nullptr, tryPush};
  float* in[2] = {buffers_[0].data(), buffers_[1].data()};
  // Buffers 0 and 1 are the inputs, 2 and 3 the separate outputs. In place, both sides share the
  // same pointers.
  float* outs[2] = {inPlace ? buffers_[0].data() : buffers_[2].data(), inPlace ? buffers_[1].data() : buffers_[3].data()};
  // The input is silence and must be cleared for each block, because an in-place block leaves its
  // output in these buffers.
  std::fill(in[0], in[0] + frames, 0.0f);
  std::fill(in[1], in[1] + frames, 0.0f);
  clap_audio_buffer_t ib{in, nullptr, 2, 0, 0};
  clap_audio_buffer_t ob{outs, nullptr, 2, 0, 0};
  clap_process_t p{};
  p.steady_time = steady_;
  p.frames_count = frames;
  p.audio_inputs = &ib;
  p.audio_outputs = &ob;
  p.audio_inputs_count = 1;
  p.audio_outputs_count = 1;
  p.in_events = &list.list;
  p.out_events = &out;
  const clap_process_status s = plugin_->process(plugin_, &p);
  // The plug-in sees a continuous clock: after blocks of 64 and 100 frames, the next one starts at
  // steady time 164.
  steady_ += frames;
  left.insert(left.end(), outs[0], outs[0] + frames);
  right.insert(right.end(), outs[1], outs[1] + frames);
  return s != CLAP_PROCESS_ERROR;
}

std::uint32_t ClapInstance::latency() const { return latency_ != nullptr ? latency_->get(plugin_) : 0; }

std::string ClapInstance::save() const {
  std::string bytes;
  // Takes whatever is offered in one go, so the plug-in never sees a short write.
  clap_ostream_t os{&bytes, [](const clap_ostream_t* s, const void* buf, std::uint64_t size) -> std::int64_t {
                      static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(buf), size);
                      return static_cast<std::int64_t>(size);
                    }};
  // A missing state extension and a failed save both give an empty string, even if some bytes had
  // already been written.
  if (state_ == nullptr || !state_->save(plugin_, &os)) return {};
  return bytes;
}

bool ClapInstance::load(const std::string& bytes) const {
  struct Reader {
    const std::string* bytes;
    std::size_t at = 0;
  } r{&bytes};
  clap_istream_t is{&r, [](const clap_istream_t* s, void* buf, std::uint64_t size) -> std::int64_t {
                      auto* rd = static_cast<Reader*>(s->ctx);
                      // Hands out at most what is left, and 0 at the end, which CLAP reads as end
                      // of stream. With 10 bytes and requests of 8, the reads return 8, 2 and then
                      // 0.
                      const std::size_t n = std::min<std::size_t>(size, rd->bytes->size() - rd->at);
                      std::memcpy(buf, rd->bytes->data() + rd->at, n);
                      rd->at += n;
                      return static_cast<std::int64_t>(n);
                    }};
  return state_ != nullptr && state_->load(plugin_, &is);
}

}  // namespace plovex::plugin::test
