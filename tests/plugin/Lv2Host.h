#pragma once
// A small LV2 host on lilv for the plug-in tests: one instance of our
// instrument with the features it needs (URID map, options, worker), run
// block by block with MIDI placed by frame in an atom sequence, and its
// state saved and restored through the state interface.

#include "PluginReference.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plovex::plugin::test {


class Lv2World {
 public:
  explicit Lv2World(const std::filesystem::path& bundle);
  ~Lv2World();
  const LilvPlugin* plugin() const { return plugin_; }
  LilvWorld* get() const { return world_; }

 private:
  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
};

class Lv2Instance {
 public:
  static constexpr std::uint32_t kMaxBlock = 4096;
  Lv2Instance(const Lv2World& world, double sampleRate);
  ~Lv2Instance();
  Lv2Instance(const Lv2Instance&) = delete;
  Lv2Instance& operator=(const Lv2Instance&) = delete;

  // Runs one block of `frames` (at most kMaxBlock) starting at absolute
  // frame `at`; the events of `events` that fall in it (from `next` on) are
  // sent.  Appends the outputs to left and right.
  void run(std::uint32_t frames, std::uint64_t at, const std::vector<TimedEvent>& events, std::size_t& next);
  // Runs `total` frames in blocks whose sizes cycle through `blocks`.
  void play(std::uint64_t total, const std::vector<std::uint32_t>& blocks, const std::vector<TimedEvent>& events);

  void setControl(const std::string& symbol, float value);
  // A patch:Set of the "patch" property, as a host's file chooser sends it,
  // at the start of the next block.
  void sendPatchPath(const std::filesystem::path& file);
  float control(const std::string& symbol) const;

  // The state interface: every key the plug-in stores, its bytes.
  std::map<std::string, std::string> save();
  void restore(const std::map<std::string, std::string>& values);

  std::vector<float> left, right;
  std::vector<float> inLeft, inRight;
  // Allocations inside the plug-in's run, while counting is on.
  bool countAllocations = false;
  long allocations = 0;  // input per absolute frame (0 past its end)

 private:
  static LV2_URID map(LV2_URID_Map_Handle h, const char* uri);
  static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data);

  const Lv2World& world_;
  std::map<std::string, LV2_URID> uris_;
  std::vector<std::string> names_;
  LV2_URID_Map map_{};
  LV2_Worker_Schedule schedule_{};
  std::vector<LV2_Options_Option> options_;
  std::int32_t maxBlock_ = kMaxBlock;
  float rate_ = 0;
  std::vector<LV2_Feature> featureStore_;
  std::vector<const LV2_Feature*> features_;
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  std::vector<std::vector<std::uint8_t>> work_;
  std::vector<std::uint8_t> message_;  // an atom to send with the next block

  std::map<std::string, float> controls_;
  std::map<std::uint32_t, float*> controlPorts_;
  float latency_ = 0;
  std::vector<float> audio_[4];
  std::vector<std::uint8_t> eventsIn_, eventsOut_;
  std::uint32_t inPort_ = 0, outPort_ = 0, eventsInPort_ = 0, eventsOutPort_ = 0, latencyPort_ = 0;
  friend class Lv2Probe;

 public:
  float latency() const { return latency_; }
  LV2_URID urid(const char* uri) { return map(this, uri); }
};

}  // namespace plovex::plugin::test
